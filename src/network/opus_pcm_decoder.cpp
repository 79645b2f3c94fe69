/*
 * Wraps one libopus decoder together with the float buffer it decodes into. create() hands back
 * either a ready decoder or an error; decodePacket() fills the buffer from its start, and
 * decodeMono() mixes that result down in the same place. The spans both return point into this
 * buffer, so the next decode overwrites them.
 */
#include "network/opus_pcm_decoder.h"

#include <opus.h>

#include <limits>

QString OpusPCMCodecError::description() const {
    switch (kind) {
        case Kind::createFailed:
            return QStringLiteral("createFailed(%1)").arg(code);
        case Kind::decodeFailed:
            return QStringLiteral("decodeFailed(%1)").arg(code);
        case Kind::invalidArgument:
            break;
    }
    return QStringLiteral("invalidArgument");
}

std::variant<std::unique_ptr<OpusPCMDecoder>, OpusPCMCodecError> OpusPCMDecoder::create(
    std::int32_t sampleRate, std::int32_t channels) {
    int error = OPUS_OK;
    OpusDecoder* state = opus_decoder_create(sampleRate, channels, &error);
    if (!state || error != OPUS_OK) {
        if (state)
            opus_decoder_destroy(state);
        // A null state that came without an error code is reported as an allocation failure, so
        // createFailed never carries OPUS_OK.
        return OpusPCMCodecError{OpusPCMCodecError::Kind::createFailed,
                                 error != OPUS_OK ? error : OPUS_ALLOC_FAIL};
    }
    return std::unique_ptr<OpusPCMDecoder>(new OpusPCMDecoder(state, sampleRate, channels));
}

// Takes ownership of the state, which the destructor frees. The buffer holds the longest frame for
// each channel: 5760 * 2 = 11520 floats for stereo.
OpusPCMDecoder::OpusPCMDecoder(OpusDecoder* state, std::int32_t sampleRate, std::int32_t channels)
    : m_state(state),
      m_sampleRate(sampleRate),
      m_channels(channels),
      m_pcm(std::make_unique<float[]>(static_cast<size_t>(kMaxFrameSamples) * channels)) {}

OpusPCMDecoder::~OpusPCMDecoder() {
    opus_decoder_destroy(m_state);
}

std::variant<std::span<const float>, OpusPCMCodecError> OpusPCMDecoder::decodePacket(
    QByteArrayView opusData, int frameSize) {
    // The upper limit keeps libopus inside m_pcm, since it may write up to frameSize samples for
    // each channel.
    if (frameSize < 1 || frameSize > kMaxFrameSamples)
        return OpusPCMCodecError{OpusPCMCodecError::Kind::invalidArgument, 0};
    // Opus packets are far below this; a longer one is refused by libopus anyway.
    if (opusData.size() > std::numeric_limits<opus_int32>::max())
        return OpusPCMCodecError{OpusPCMCodecError::Kind::decodeFailed, OPUS_INVALID_PACKET};
    const int n =
        opus_decode_float(m_state, reinterpret_cast<const unsigned char*>(opusData.data()),
                          static_cast<opus_int32>(opusData.size()), m_pcm.get(), frameSize, 0);
    if (n < 1)
        return OpusPCMCodecError{OpusPCMCodecError::Kind::decodeFailed, n};
    // libopus counts samples per channel, so n = 960 in stereo gives a span of 1920 floats.
    return std::span<const float>(m_pcm.get(), static_cast<size_t>(n) * m_channels);
}

std::variant<std::span<const float>, OpusPCMCodecError> OpusPCMDecoder::decodeMono(
    QByteArrayView opusData, int frameSize) {
    auto decoded = decodePacket(opusData, frameSize);
    // Errors and the output of a one-channel state pass through as they are.
    if (m_channels != 2 || !std::holds_alternative<std::span<const float>>(decoded))
        return decoded;
    const size_t frames = std::get<std::span<const float>>(decoded).size() / 2;
    float* pcm = m_pcm.get();
    // In place: frame i reads 2i and 2i + 1, which no earlier frame has overwritten.
    for (size_t i = 0; i < frames; ++i)
        pcm[i] = 0.5f * (pcm[2 * i] + pcm[2 * i + 1]);
    return std::span<const float>(pcm, frames);
}
