/*
 * Queues live audio between the thread that appends it and the worker that takes it. append()
 * copies samples into storage reserved up front and notes where the rate changes; take() swaps
 * that storage with the reader's vectors, so the lock is held for an exchange and not for a copy.
 * One mutex guards the samples, the flags and the drop counters, and a condition variable wakes
 * the waiting reader.
 */
#include "platform/speech_service_buffer_request.h"

#include "platform/console.h"

namespace {
constexpr std::chrono::seconds kDropReportInterval{1};
}  // namespace

SpeechServiceBufferRequest::SpeechServiceBufferRequest(SpeechRequestOptions options,
                                                       std::size_t capacitySamples)
    : m_options(std::move(options)), m_capacity(capacitySamples) {
    m_samples.reserve(m_capacity);
    m_runs.reserve(kMaxRateRuns);
}

SpeechServiceBufferRequest::~SpeechServiceBufferRequest() {
    reportDrops(true);
}

void SpeechServiceBufferRequest::append(std::span<const float> samples, double sampleRate) {
    // Written as a negation so that a NaN rate is ignored too.
    if (samples.empty() || !(sampleRate > 0))
        return;
    bool dropped = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        // The first append after a take() finds no runs and opens one at 0. The stored size stays
        // within m_capacity, so the subtraction below cannot wrap.
        const bool newRun = m_runs.empty() || m_runs.back().sampleRate != sampleRate;
        // Within the reserved storage only: a full request drops the buffer whole.
        if (samples.size() > m_capacity - m_samples.size() ||
            (newRun && m_runs.size() >= kMaxRateRuns)) {
            m_dropped += samples.size();
            m_unreportedDrops += samples.size();
            m_unreportedSeconds += double(samples.size()) / sampleRate;
            dropped = true;
        } else {
            // The run begins at the size before the insert: 480 samples at 48 kHz followed by 160
            // at 16 kHz give runs at 0 and 480.
            if (newRun)
                m_runs.push_back({m_samples.size(), sampleRate});
            m_samples.insert(m_samples.end(), samples.begin(), samples.end());
            ++m_appendCount;
        }
    }
    // reportDrops() takes the same non-recursive mutex, so it is called after the scope above has
    // released it.
    if (dropped) {
        reportDrops(false);
        return;
    }
    m_changed.notify_all();
}

void SpeechServiceBufferRequest::reportDrops(bool force) {
    std::uint64_t count = 0;
    double seconds = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_unreportedDrops == 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && m_lastDropReport && now - *m_lastDropReport < kDropReportInterval)
            return;
        m_lastDropReport = now;
        count = std::exchange(m_unreportedDrops, 0);
        seconds = std::exchange(m_unreportedSeconds, 0.0);
    }
    Console::line(QStringLiteral(
                      "⚠️ 实时识别请求缓冲已满，丢弃了 %1 个样本（约 %2s）")
                      .arg(count)
                      .arg(QString::number(seconds, 'f', 1)));
}

void SpeechServiceBufferRequest::endAudio() {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
    reportDrops(true);
}

bool SpeechServiceBufferRequest::isEnded() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::size_t SpeechServiceBufferRequest::appendedBufferCount() const {
    std::lock_guard lock(m_mutex);
    return m_appendCount;
}

std::uint64_t SpeechServiceBufferRequest::droppedSampleCount() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

bool SpeechServiceBufferRequest::take(std::vector<float>& samples, std::vector<RateRun>& runs) {
    samples.clear();
    runs.clear();
    // The reader's storage becomes the writer's: it gets the whole bound here, outside the
    // lock, so the writer never grows its storage.
    samples.reserve(m_capacity);
    runs.reserve(kMaxRateRuns);
    std::lock_guard lock(m_mutex);
    samples.swap(m_samples);
    runs.swap(m_runs);
    return m_ended;
}

void SpeechServiceBufferRequest::waitForAudio(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // The flag remembers a wake() that came before the wait, and the predicate also covers
    // spurious wake-ups.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this] { return !m_samples.empty() || m_ended || m_woken; });
    // Cleared whatever ended the wait, so one wake() cuts short at most one wait.
    m_woken = false;
}

void SpeechServiceBufferRequest::wake() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}
