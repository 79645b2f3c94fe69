#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

struct pa_simple;

// Plays interleaved float audio into a sink of the sound server named by PULSE_SERVER (the
// PulseAudio fixture's test sink), with a short buffer, so what is written is heard on the
// same channels of the input remapped from that sink's monitor a few tens of milliseconds
// later. For benchmarks that time the road from the moment audio is heard.
//
// Thread rules: one thread at a time; write() blocks while the server's buffer is full.
class FixturePlayback {
public:
    FixturePlayback();
    ~FixturePlayback();
    FixturePlayback(const FixturePlayback&) = delete;
    FixturePlayback& operator=(const FixturePlayback&) = delete;

    // Opens a stream of `channels` channels (positions aux0…) at `sampleRate` on `sink`.
    // False, with the reason in error(), when the server refuses.
    bool open(const QString& sink, int channels, int sampleRate);
    // Writes frames (channels interleaved); false when the stream failed.
    bool write(std::span<const float> interleaved);
    // How long until the last frame written is heard.
    std::chrono::microseconds latency() const;
    QString error() const { return m_error; }

private:
    pa_simple* m_stream = nullptr;
    QString m_error;
};
