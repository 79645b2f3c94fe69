/*
 * Plays speech-like bursts in real time and measures how long the answer to each takes. In play()
 * a feeder thread computes and delivers the blocks and queues the end of each burst with its
 * speaker, while the main thread runs its events. There textArrived() takes the oldest end from
 * the queue and stores the latency. Call setOutput() first, then play(), then awaitTexts() for
 * late answers; the counters come last.
 */
#include "speaker_turns.h"

#include <QRegularExpression>
#include <atomic>
#include <thread>

#include "bench_signals.h"
#include "event_wait.h"

SpeakerTurns::SpeakerTurns(int speakerCount, double sampleRate, std::size_t blockFrames,
                           double onSeconds, double offSeconds, int cycles)
    : m_rate(sampleRate),
      m_block(blockFrames),
      m_cycleSamples(std::int64_t((onSeconds + offSeconds) * sampleRate)),
      m_onSamples(std::int64_t(onSeconds * sampleRate)),
      m_cycles(cycles) {
    for (int s = 0; s < speakerCount; ++s) {
        auto speaker = std::make_unique<Speaker>();
        // Four speakers with a cycle of 48000 samples start at 0, 12000, 24000 and 36000.
        speaker->phaseSamples = m_cycleSamples * s / speakerCount;
        m_speakers.push_back(std::move(speaker));
    }
}

bool SpeakerTurns::speaks(std::int64_t n) const {
    // `n` counts from the speaker's own start and is negative before it, which means silence. With
    // a cycle of 48000 samples, 16000 of them speech, sample 50000 lies 2000 into the second cycle
    // and is speech; 64000 lies 16000 into it and is silent.
    return n >= 0 && n < m_cycleSamples * m_cycles && n % m_cycleSamples < m_onSamples;
}

void SpeakerTurns::setOutput(Output output) {
    m_output = std::move(output);
}

void SpeakerTurns::play(const Deliver& deliver) {
    // The last speaker starts less than one cycle late, so one cycle more lets every speaker
    // finish, and the extra second adds silence after that.
    const std::int64_t totalSamples = m_cycleSamples * (m_cycles + 1) + std::int64_t(m_rate);
    std::atomic<bool> finished{false};
    std::thread feeder([&] {
        std::vector<float> block(m_block);
        std::vector<bool> ended(m_speakers.size());
        const Clock::time_point start = Clock::now();
        for (std::int64_t at = 0; at < totalSamples; at += std::int64_t(m_block)) {
            // Each block's time is reckoned from the common start, not from the block before, so a
            // late wake-up does not push back all that follow.
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(std::int64_t(double(at) / m_rate * 1e6)));
            for (std::size_t s = 0; s < m_speakers.size(); ++s) {
                Speaker& speaker = *m_speakers[s];
                block.resize(m_block);  // again after a deliverer took the samples
                bool speaking = false;
                for (std::size_t i = 0; i < m_block; ++i) {
                    const std::int64_t n = at + std::int64_t(i) - speaker.phaseSamples;
                    const bool on = speaks(n);
                    block[i] = on ? speechLikeSample(n, m_rate) : 0.0f;
                    speaking = speaking || on;
                }
                deliver(int(s), block);
                // A burst ends in this block if the block holds speech and the first sample of the
                // next one is silent. The end is thus timed by the block, not by the exact sample.
                ended[s] = speaking && !speaks(at + std::int64_t(m_block) - speaker.phaseSamples);
                if (ended[s] && !m_output)
                    noteBurstEnd(speaker, Clock::now());
            }
            // m_output() is called once per period, after all speakers' blocks, so bursts that end
            // in the same period share one time.
            if (m_output) {
                // The block period's audio leaves now and is heard `delay` later.
                const Clock::duration delay = m_output();
                const Clock::time_point heard = Clock::now() + delay;
                for (std::size_t s = 0; s < m_speakers.size(); ++s) {
                    if (ended[s])
                        noteBurstEnd(*m_speakers[s], heard);
                }
            }
        }
        // The flag is set before the wake-up, so the main thread finds it true when it checks
        // again.
        finished = true;
        wakeMainThread();
    });
    const double playSeconds = double(totalSamples) / m_rate;
    // The wait allows a minute beyond the playing time. The join then holds play() until the
    // feeder is done, since the thread uses this function's locals by reference.
    waitForEvents([&finished] { return finished.load(); }, int(playSeconds * 1000) + 60000);
    feeder.join();
}

// The lock is needed because textArrived() can take ends from the same queue while the feeder
// still plays.
void SpeakerTurns::noteBurstEnd(Speaker& speaker, Clock::time_point at) {
    std::lock_guard lock(speaker.mutex);
    speaker.burstEnds.push_back(at);
    ++speaker.bursts;
}

bool SpeakerTurns::textArrived(int speaker) {
    // The time is taken before the lock, so waiting for the feeder does not count as latency.
    const Clock::time_point now = Clock::now();
    Speaker& s = *m_speakers[std::size_t(speaker)];
    std::lock_guard lock(s.mutex);
    if (s.burstEnds.empty())
        return false;
    // Answers are matched in order: with ends at 1000 and 4000 ms, a text at 1300 ms counts 300 ms
    // and leaves the second end waiting.
    m_latencies.push_back(
        std::chrono::duration<double, std::milli>(now - s.burstEnds.front()).count());
    s.burstEnds.pop_front();
    return true;
}

void SpeakerTurns::awaitTexts(int graceMs) {
    // The number is read once and bursts() takes no lock, so this belongs after play(), when the
    // feeder has been joined and the counts are final.
    const int expected = bursts();
    waitForEvents([&] { return int(m_latencies.size()) >= expected; }, graceMs);
}

int SpeakerTurns::bursts() const {
    int total = 0;
    for (const auto& speaker : m_speakers)
        total += speaker->bursts;
    return total;
}

std::int64_t droppedSamplesInStatus(const QString& line) {
    // The pattern has to match the transcriber's status wording exactly, spaces included: "丢弃了 480
    // 个样本" gives 480. It is static, so it is built only once.
    static const QRegularExpression dropLine(QStringLiteral("丢弃了 (\\d+) 个样本"));
    const auto match = dropLine.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

TurnLatency recordTurnCounters(benchmark::State& state, const SpeakerTurns& turns,
                               std::int64_t dropped, int errors, const char* answersName) {
    const std::vector<double>& latencies = turns.latencies();
    const TurnLatency latency{percentile(latencies, 0.5), percentile(latencies, 0.95)};
    state.counters["median_ms"] = latency.median;
    state.counters["p95_ms"] = latency.p95;
    state.counters["dropped_samples"] = double(dropped);
    state.counters[answersName] = double(latencies.size());
    state.counters["bursts"] = double(turns.bursts());
    state.counters["errors"] = double(errors);
    return latency;
}
