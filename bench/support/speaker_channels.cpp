/*
 * Creates the channels one by one, each filled in before it goes to the manager.
 */
#include "speaker_channels.h"

#include "model/channel_manager.h"

std::vector<QUuid> addSpeakerChannels(ChannelManager& channels, int count,
                                      std::optional<double> noiseGate) {
    std::vector<QUuid> ids;
    for (int c = 0; c < count; ++c) {
        Channel channel;
        // The id is made here, so it can be returned without asking the manager: ids[0] belongs to
        // "Speaker 1".
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Speaker %1").arg(c + 1);
        channel.wendrelEnabled = true;
        channel.recognitionLocale = QStringLiteral("en-US");
        channel.noiseGateThreshold = noiseGate;
        channels.addChannel(channel);
        ids.push_back(channel.id);
    }
    return ids;
}
