/*
 * Takes packets one at a time through cheap checks (a channel, a live recogniser, some data), then
 * finds or creates the decoder kept in m_decoders for the packet's connection, and hands a copy of
 * the decoded samples to the target. A codec error, from creating a decoder or from decoding, goes
 * to report() and ends that packet. A failed decode leaves the decoder in place for the next
 * packet, while removing the entry makes the next packet build a new one.
 */
#include "network/wendrel_audio_ingress.h"

#include <limits>

#include "platform/console.h"

namespace {
constexpr std::uint32_t kDefaultSampleRate = 48000;
constexpr int kDefaultFrameSamples = 960;
}  // namespace

void WendrelAudioIngress::setSpeechRecognizer(WendrelRecognizerTarget target) {
    m_target = std::move(target);
}

void WendrelAudioIngress::handlePacket(const WendrelOpusPacket& packet) {
    if (!packet.channelId)
        return;
    if (!m_target.recognizer || !m_target.appendExternalPCM)
        return;
    if (packet.opusData.isEmpty())
        return;
    const std::uint32_t rate = packet.sampleRate == 0 ? kDefaultSampleRate : packet.sampleRate;
    // The decoder takes a signed 32-bit rate, so a value above 2147483647 would not survive the
    // cast below.
    if (rate > std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
        report({OpusPCMCodecError::Kind::invalidArgument, 0});
        return;
    }
    // Zero stands for unset: 0 channels becomes mono and 0 samples becomes 960, which is 20 ms at
    // 48000 Hz. The frame size counts for each packet, the rate and channel count only when a
    // decoder is made.
    const int channelCount = packet.channels == 0 ? 1 : packet.channels;
    const int frameSize = packet.frameSamples == 0 ? kDefaultFrameSamples : packet.frameSamples;

    std::shared_ptr<OpusPCMDecoder> decoder = m_decoders.value(packet.connectionId);
    if (!decoder) {
        auto created = OpusPCMDecoder::create(static_cast<std::int32_t>(rate), channelCount);
        if (auto* error = std::get_if<OpusPCMCodecError>(&created)) {
            report(*error);
            return;
        }
        decoder = std::move(std::get<std::unique_ptr<OpusPCMDecoder>>(created));
        m_decoders.insert(packet.connectionId, decoder);
    }

    const auto decoded = decoder->decodeMono(packet.opusData, frameSize);
    if (const auto* error = std::get_if<OpusPCMCodecError>(&decoded)) {
        report(*error);
        return;
    }
    const auto samples = std::get<std::span<const float>>(decoded);
    // `decoder` keeps the state alive even if a callback below drops the connection.
    if (m_target.bindMultiChannelCallbacks)
        m_target.bindMultiChannelCallbacks();
    // The callback may have replaced the target or let the recogniser go, and calling an empty
    // std::function throws, so both are tested again.
    if (!m_target.recognizer || !m_target.appendExternalPCM)
        return;
    m_target.appendExternalPCM(*packet.channelId,
                               std::vector<float>(samples.begin(), samples.end()),
                               double(decoder->sampleRate()));
}

void WendrelAudioIngress::connectionClosed(WendrelConnectionId connectionId) {
    m_decoders.remove(connectionId);
}

void WendrelAudioIngress::clearDecoders() {
    m_decoders.clear();
}

bool WendrelAudioIngress::hasDecoder(WendrelConnectionId connectionId) const {
    return m_decoders.contains(connectionId);
}

const OpusPCMDecoder* WendrelAudioIngress::decoder(WendrelConnectionId connectionId) const {
    // Null for an unknown connection. The pointer owns nothing and may dangle once the entry is
    // removed.
    return m_decoders.value(connectionId).get();
}

void WendrelAudioIngress::report(const OpusPCMCodecError& error) {
    // A plug-in decides how often this is said; the console folds the repeats.
    Console::peerLine(QStringLiteral("❌ Wendrel Opus decode failed: ") + error.description());
}
