#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

struct OpusDecoder;

// Why a packet could not be decoded. `code` is libopus's error code or result for
// createFailed and decodeFailed, 0 for invalidArgument.
struct OpusPCMCodecError {
    enum class Kind { createFailed, decodeFailed, invalidArgument };
    Kind kind = Kind::invalidArgument;
    std::int32_t code = 0;

    // "createFailed(-1)", "decodeFailed(-2)", "invalidArgument".
    QString description() const;
    friend bool operator==(const OpusPCMCodecError&, const OpusPCMCodecError&) = default;
};

// One libopus decoder state, fixed in sample rate and channel count for its whole life and
// never reset. Decoding writes into a buffer made once with the decoder, so it allocates
// nothing per packet.
//
// Thread rules: one thread at a time.
class OpusPCMDecoder {
public:
    // The longest Opus packet: 120 ms at 48 kHz.
    static constexpr int kMaxFrameSamples = 5760;

    // libopus accepts 8000, 12000, 16000, 24000 and 48000 Hz and one or two channels.
    static std::variant<std::unique_ptr<OpusPCMDecoder>, OpusPCMCodecError> create(
        std::int32_t sampleRate, std::int32_t channels);
    ~OpusPCMDecoder();
    OpusPCMDecoder(const OpusPCMDecoder&) = delete;
    OpusPCMDecoder& operator=(const OpusPCMDecoder&) = delete;

    std::int32_t sampleRate() const { return m_sampleRate; }
    std::int32_t channels() const { return m_channels; }

    // Decodes one packet without forward error correction into at most `frameSize` samples
    // per channel, interleaved when the state has two channels. The span is valid until the
    // next call. invalidArgument for a frame size outside 1 to 5760; decodeFailed when
    // libopus reports an error (a packet longer than frameSize gives its buffer-too-small
    // code) or no samples.
    std::variant<std::span<const float>, OpusPCMCodecError> decodePacket(QByteArrayView opusData,
                                                                         int frameSize);
    // As decodePacket, then both channels of a two-channel state mixed to their mean: one
    // mono sequence of n samples.
    std::variant<std::span<const float>, OpusPCMCodecError> decodeMono(QByteArrayView opusData,
                                                                       int frameSize);

private:
    OpusPCMDecoder(OpusDecoder* state, std::int32_t sampleRate, std::int32_t channels);

    OpusDecoder* m_state = nullptr;
    std::int32_t m_sampleRate = 0;
    std::int32_t m_channels = 0;
    std::unique_ptr<float[]> m_pcm;  // kMaxFrameSamples * m_channels
};
