#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/speech_service.h"

// The audio of a live recognition request: mono float buffers pushed by the owner, read by
// the service's worker in the order they were appended.
//
// Memory is bounded: at most `capacitySamples` samples (and kMaxRateRuns changes of rate)
// wait for the reader, in storage reserved at construction, so append() never allocates.
// A buffer that does not fit whole is dropped and counted; the drops are written to the
// console as "⚠️" lines, at most one a second while they go on and the rest when the audio
// ends. The default room holds a whole channel backlog of the multi-channel coordinator (the
// largest block anyone injects at once) plus ten seconds of live audio at 48 kHz, so it
// fills only when the reader stops keeping up.
//
// Thread rules: append() and endAudio() from the owner's threads, one call at a time (the
// owner orders them; buffers keep the order of the calls). take() and waitForAudio() from
// the one task that serves the request. append() takes a short lock, so it is not for
// real-time audio callbacks.
class SpeechServiceBufferRequest {
public:
    // One stretch of audio at one rate inside the samples handed out by take().
    struct RateRun {
        std::size_t begin = 0;
        double sampleRate = 0;
    };

    static constexpr std::size_t kDefaultCapacitySamples = 2'900'000 + 480'000;
    static constexpr std::size_t kMaxRateRuns = 64;

    explicit SpeechServiceBufferRequest(SpeechRequestOptions options = {},
                                        std::size_t capacitySamples = kDefaultCapacitySamples);
    ~SpeechServiceBufferRequest();
    SpeechServiceBufferRequest(const SpeechServiceBufferRequest&) = delete;
    SpeechServiceBufferRequest& operator=(const SpeechServiceBufferRequest&) = delete;

    const SpeechRequestOptions& options() const { return m_options; }
    std::size_t capacitySamples() const { return m_capacity; }

    // Appends one buffer of `sampleRate` Hz. Empty buffers, buffers after endAudio() and
    // rates of 0 or less are ignored; a buffer that does not fit is dropped.
    void append(std::span<const float> samples, double sampleRate);
    // No more audio follows; the task delivers its final result once it has read the rest.
    void endAudio();
    bool isEnded() const;

    // Number of append() calls that added audio.
    std::size_t appendedBufferCount() const;
    // Samples dropped because the request was full, since construction.
    std::uint64_t droppedSampleCount() const;

    // Moves everything appended so far into `samples` and `runs` (both cleared first; their
    // capacity is reused, and raised to the request's bound outside the lock). Returns
    // whether endAudio() had been called by then.
    bool take(std::vector<float>& samples, std::vector<RateRun>& runs);
    // Waits until audio is waiting, endAudio() was called, wake() was called or `timeoutMs`
    // passed.
    void waitForAudio(int timeoutMs);
    // Ends a waitForAudio() early (the task's cancel uses it).
    void wake();

private:
    // Writes the drops not yet reported; `force` ignores the once-a-second limit.
    void reportDrops(bool force);

    const SpeechRequestOptions m_options;
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<float> m_samples;
    std::vector<RateRun> m_runs;
    std::size_t m_appendCount = 0;
    bool m_ended = false;
    bool m_woken = false;
    std::uint64_t m_dropped = 0;
    // Drops not yet on the console, with their duration; and when the last line went out.
    std::uint64_t m_unreportedDrops = 0;
    double m_unreportedSeconds = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastDropReport;
};
