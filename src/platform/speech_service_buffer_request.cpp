#include "platform/speech_service_buffer_request.h"

#include <chrono>

namespace {
// Reserved so that steady live audio and most backlog injections never allocate.
constexpr std::size_t kReservedSamples = 1 << 18;
constexpr std::size_t kReservedRuns = 16;
}  // namespace

SpeechServiceBufferRequest::SpeechServiceBufferRequest(SpeechRequestOptions options)
    : m_options(std::move(options)) {
    m_samples.reserve(kReservedSamples);
    m_runs.reserve(kReservedRuns);
}

void SpeechServiceBufferRequest::append(std::span<const float> samples, double sampleRate) {
    if (samples.empty() || !(sampleRate > 0))
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        if (m_runs.empty() || m_runs.back().sampleRate != sampleRate)
            m_runs.push_back({m_samples.size(), sampleRate});
        m_samples.insert(m_samples.end(), samples.begin(), samples.end());
        ++m_appendCount;
    }
    m_changed.notify_all();
}

void SpeechServiceBufferRequest::endAudio() {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

bool SpeechServiceBufferRequest::isEnded() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::size_t SpeechServiceBufferRequest::appendedBufferCount() const {
    std::lock_guard lock(m_mutex);
    return m_appendCount;
}

bool SpeechServiceBufferRequest::take(std::vector<float>& samples, std::vector<RateRun>& runs) {
    samples.clear();
    runs.clear();
    std::lock_guard lock(m_mutex);
    // Swapping hands the filled storage to the reader and gives the writer the reader's
    // emptied storage back, so neither side allocates in steady state.
    samples.swap(m_samples);
    runs.swap(m_runs);
    if (m_samples.capacity() < kReservedSamples)
        m_samples.reserve(kReservedSamples);
    return m_ended;
}

void SpeechServiceBufferRequest::waitForAudio(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this] { return !m_samples.empty() || m_ended || m_woken; });
    m_woken = false;
}

void SpeechServiceBufferRequest::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}
