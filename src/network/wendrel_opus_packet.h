#pragma once

#include <QByteArray>
#include <QUuid>
#include <cstdint>
#include <optional>

// The identity of one plug-in connection: a number never handed out twice in a run, so a
// late report about a closed connection can never be taken for a newer one.
using WendrelConnectionId = std::uint64_t;

// One Opus packet from a plug-in, as the link hands it on: the header fields as received,
// the Opus data (possibly empty), the channel its connection had selected when the frame
// was handled (none when it had none) and the connection that carried it.
struct WendrelOpusPacket {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t frameSamples = 0;
    std::uint32_t sequence = 0;
    QByteArray opusData;
    std::optional<QUuid> channelId;
    WendrelConnectionId connectionId = 0;
};
