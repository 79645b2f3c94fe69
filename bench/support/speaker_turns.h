#pragma once

#include <benchmark/benchmark.h>

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Speakers taking turns: each talks for `onSeconds` of speech-like signal and is silent
// for `offSeconds`, `cycles` times, the speakers' bursts spread evenly over the cycle.
// play() feeds them in real time from a feeder thread, one block per speaker per block
// period, and notes when each burst ends; textArrived() turns the answer to a burst into
// the latency from that end.
// Main thread: construction, play(), textArrived(), awaitTexts() and the results.
class SpeakerTurns {
public:
    using Clock = std::chrono::steady_clock;
    // Called on the feeder thread with one block of `speaker`; it may take the samples
    // (move from `block`).
    using Deliver = std::function<void(int speaker, std::vector<float>& block)>;

    SpeakerTurns(int speakerCount, double sampleRate, std::size_t blockFrames, double onSeconds,
                 double offSeconds, int cycles);

    // Called on the feeder thread once every speaker's block of a period was delivered:
    // hands the period's audio on (to a sound server) and returns how long until it is
    // heard, so the bursts that ended in it are timed from when they are heard.
    using Output = std::function<Clock::duration()>;

    // Without an output a burst ends when its last block was delivered. Before play().
    void setOutput(Output output);
    // Plays every turn and one silent cycle and a second more, running the main thread's
    // events meanwhile (sleeping between them); returns when all is played.
    void play(const Deliver& deliver);
    // A text for `speaker` arrived now: records the time since its oldest unanswered end
    // of burst and returns true; a text with no burst waiting is ignored (false).
    bool textArrived(int speaker);
    // Runs the main thread's events until every burst has its text or `graceMs` have
    // passed.
    void awaitTexts(int graceMs);

    int bursts() const;
    const std::vector<double>& latencies() const { return m_latencies; }

private:
    struct Speaker {
        std::int64_t phaseSamples = 0;  // where this speaker's cycle starts
        std::mutex mutex;               // guards burstEnds (feeder thread and main thread)
        std::deque<Clock::time_point> burstEnds;
        int bursts = 0;
    };
    bool speaks(std::int64_t n) const;
    static void noteBurstEnd(Speaker& speaker, Clock::time_point at);

    double m_rate;
    std::size_t m_block;
    std::int64_t m_cycleSamples;
    std::int64_t m_onSamples;
    int m_cycles;
    std::vector<std::unique_ptr<Speaker>> m_speakers;
    Output m_output;
    std::vector<double> m_latencies;
};

// The samples a transcriber reports as dropped in one status line; 0 for other lines.
std::int64_t droppedSamplesInStatus(const QString& line);

// The latency of each burst's answer, ms.
struct TurnLatency {
    double median = 0;
    double p95 = 0;
};

// Sets the benchmark counters of one round of turns: "median_ms", "p95_ms",
// "dropped_samples", `answersName` (how many answers came), "bursts" and "errors".
TurnLatency recordTurnCounters(benchmark::State& state, const SpeakerTurns& turns,
                               std::int64_t dropped, int errors, const char* answersName);
