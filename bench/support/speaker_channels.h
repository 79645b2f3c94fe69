#pragma once

#include <QUuid>
#include <optional>
#include <vector>

class ChannelManager;

// Adds `count` plug-in channels "Speaker 1"… recognising en-US, with `noiseGate` as their
// gate (the channel default when absent), and returns their ids in order. Main thread.
std::vector<QUuid> addSpeakerChannels(ChannelManager& channels, int count,
                                      std::optional<double> noiseGate = std::nullopt);
