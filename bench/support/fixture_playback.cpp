/*
 * Wraps PulseAudio's blocking simple API as a playback stream: open() connects with a short
 * buffer, write() pushes frames, latency() asks how far behind the sound is, and the destructor
 * plays out the rest. Failures of open() and write() leave their reason in m_error.
 */
#include "fixture_playback.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>

FixturePlayback::FixturePlayback() = default;

FixturePlayback::~FixturePlayback() {
    if (m_stream) {
        int error = 0;
        // Draining blocks until the server has played what was written; freeing straight away
        // would cut off the end.
        pa_simple_drain(m_stream, &error);
        pa_simple_free(m_stream);
    }
}

bool FixturePlayback::open(const QString& sink, int channels, int sampleRate) {
    // Besides the library's limit, this check keeps the narrowing to an 8-bit channel count below
    // lossless.
    if (channels < 1 || channels > int(PA_CHANNELS_MAX)) {
        m_error = QStringLiteral("unsupported channel count %1").arg(channels);
        return false;
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(sampleRate), std::uint8_t(channels)};
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = std::uint8_t(channels);
    for (int c = 0; c < channels; ++c)
        map.map[c] = pa_channel_position_t(PA_CHANNEL_POSITION_AUX0 + c);
    // 40 ms of buffer: enough to ride over the feeder's scheduling, short enough that the
    // time to hearing stays small and is known.
    const std::uint32_t bytes = std::uint32_t(pa_usec_to_bytes(40000, &spec));
    // Only the target length is set; -1 leaves the other fields to the server. At 48 kHz with two
    // channels, 40 ms is 1920 frames of 8 bytes, 15360 bytes.
    pa_buffer_attr attr{std::uint32_t(-1), bytes, std::uint32_t(-1), std::uint32_t(-1),
                        std::uint32_t(-1)};
    const QByteArray sinkName = sink.toUtf8();
    int error = 0;
    m_stream = pa_simple_new(nullptr, "murmelot-bench", PA_STREAM_PLAYBACK, sinkName.constData(),
                             "speakers", &spec, &map, &attr, &error);
    if (!m_stream) {
        m_error = QString::fromUtf8(pa_strerror(error));
        return false;
    }
    return true;
}

bool FixturePlayback::write(std::span<const float> interleaved) {
    int error = 0;
    if (!m_stream ||
        pa_simple_write(m_stream, interleaved.data(), interleaved.size_bytes(), &error) < 0) {
        m_error = QString::fromUtf8(pa_strerror(error));
        return false;
    }
    return true;
}

std::chrono::microseconds FixturePlayback::latency() const {
    int error = 0;
    const pa_usec_t usec = m_stream ? pa_simple_get_latency(m_stream, &error) : 0;
    // The library reports failure as -1 in an unsigned type. That becomes 0, as does a stream that
    // is not open, so 0 can also mean that the latency is unknown.
    return std::chrono::microseconds(usec == pa_usec_t(-1) ? 0 : std::int64_t(usec));
}
