#pragma once

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "platform/speech_service.h"

// The audio of a live recognition request: mono float buffers pushed by the owner, read by
// the service's worker in the order they were appended.
//
// Thread rules: append() and endAudio() from the owner's threads, one call at a time (the
// owner orders them; buffers keep the order of the calls). take() and waitForAudio() from
// the one task that serves the request. append() copies into storage reserved at
// construction and allocates only when more than about six seconds of audio at 48 kHz is
// waiting; it takes a short lock, so it is not for real-time audio callbacks.
class SpeechServiceBufferRequest {
public:
    // One stretch of audio at one rate inside the samples handed out by take().
    struct RateRun {
        std::size_t begin = 0;
        double sampleRate = 0;
    };

    explicit SpeechServiceBufferRequest(SpeechRequestOptions options = {});
    SpeechServiceBufferRequest(const SpeechServiceBufferRequest&) = delete;
    SpeechServiceBufferRequest& operator=(const SpeechServiceBufferRequest&) = delete;

    const SpeechRequestOptions& options() const { return m_options; }

    // Appends one buffer of `sampleRate` Hz. Empty buffers, buffers after endAudio() and
    // rates of 0 or less are ignored.
    void append(std::span<const float> samples, double sampleRate);
    // No more audio follows; the task delivers its final result once it has read the rest.
    void endAudio();
    bool isEnded() const;

    // Number of append() calls that added audio.
    std::size_t appendedBufferCount() const;

    // Moves everything appended so far into `samples` and `runs` (both cleared first; their
    // capacity is reused). Returns whether endAudio() had been called by then.
    bool take(std::vector<float>& samples, std::vector<RateRun>& runs);
    // Waits until audio is waiting, endAudio() was called, wake() was called or `timeoutMs`
    // passed.
    void waitForAudio(int timeoutMs);
    // Ends a waitForAudio() early (the task's cancel uses it).
    void wake();

private:
    const SpeechRequestOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<float> m_samples;
    std::vector<RateRun> m_runs;
    std::size_t m_appendCount = 0;
    bool m_ended = false;
    bool m_woken = false;
};
