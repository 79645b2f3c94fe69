// Latency of the Whisper road under load: 1, 4 and 8 channels of synthetic speech (2.5 s
// on, 1 s off, the channels' bursts spread over the cycle) fed in real time through the
// capture path, a stand-in whisper-cli that takes a fixed 300 ms per run, and the time
// from the end of each burst to its onText on the main thread. Prints the median and the
// 95th percentile of that time and the samples the transcribers dropped, and what the road
// adds beyond the voice detector's hangover and the tool's own time (the stand-in's time
// for the run behind each text).
//
// The goal for the road's own share is printed beside it (RoadOverhead, RoadSteps).
// Stream windows are off (MURMELOT_WHISPER_STREAM=0) so only final segments use the tool.
//
// Every figure comes from stamps taken in the run it reports: the tool's own time is, per
// text, from the transcriber's stamp of the tool's start to the stand-in's stamp of its work
// done. Then, step by step, where the time from the block that ends the hangover to onText
// goes (medians over the texts): the run whose stand-in adds no delay of its own (it still
// loads and runs, which the step line shows) shows our own share.
// Beside it, the reference for the two steps that start and end the tool: the same stand-in
// started with a plain vfork + exec and reaped with waitpid, from a tiny process and from this
// one, so the figure says how much of those steps is the kernel's on this machine.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_signals.h"
#include "engines/engine_tuning.h"
#include "engines/whisper_cli_transcriber.h"
#include "road_overhead.h"
#include "road_steps.h"
#include "spawn_reference.h"
#include "speaker_turns.h"

namespace {

constexpr double kRate = 48000;
constexpr std::size_t kBlock = 480;  // 10 ms, as a capture callback delivers it
constexpr double kOnSeconds = 2.5;
constexpr double kOffSeconds = 1.0;
constexpr int kCycles = 5;
// The instant tool's row measures our own few milliseconds, which this machine's wake-ups
// scatter: it takes more bursts for a steady median.
constexpr int kInstantToolCycles = 15;

void BM_WhisperLatency(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    const int toolDelayMs = int(state.range(1));
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), toolDelayMs);
    const StandInToolTimes toolTimes(dir.path(), kOnSeconds);

    for (auto _ : state) {
        SpeakerTurns turns(channelCount, kRate, kBlock, kOnSeconds, kOffSeconds,
                           toolDelayMs == 0 ? kInstantToolCycles : kCycles);
        std::vector<std::shared_ptr<OfflineTranscriber>> transcribers;
        std::vector<double> toolOwnMs;  // per latency: its tool run, start to work done
        RoadSteps steps;
        // Each speaker's newest timings, taken by its next text.
        std::vector<OfflineTranscriber::SegmentTimings> timings(
            static_cast<std::size_t>(channelCount));
        std::int64_t dropped = 0;
        int errors = 0;
        for (int c = 0; c < channelCount; ++c) {
            OfflineTranscriber::Options options;
            options.channelId = QUuid::createUuid();
            options.locale = QStringLiteral("en-US");
            options.noiseGateThreshold = 0.01f;
            auto transcriber = WhisperCLITranscriber::create(options);
            transcriber->onSegmentTimings = [&timings,
                                             c](const OfflineTranscriber::SegmentTimings& t) {
                timings[std::size_t(c)] = t;
            };
            transcriber->onText = [&turns, &toolOwnMs, &steps, &timings, &toolTimes,
                                   c](const QString& text) {
                if (!turns.textArrived(c))
                    return;
                const auto run = toolTimes.runTimesNs(StandInToolTimes::pidOfText(text));
                if (!run) {
                    toolOwnMs.push_back(std::nan(""));
                    return;
                }
                const OfflineTranscriber::SegmentTimings& t = timings[std::size_t(c)];
                steps.add(t, *run);
                const std::chrono::steady_clock::time_point done{
                    std::chrono::nanoseconds(run->second)};
                toolOwnMs.push_back(
                    std::chrono::duration<double, std::milli>(done - t.toolStarted).count());
            };
            transcriber->onStatus = [&dropped](const QString& line) {
                dropped += droppedSamplesInStatus(line);
            };
            transcriber->onError = [&errors](const QString&) { ++errors; };
            transcriber->startSegmentation();
            transcribers.push_back(std::move(transcriber));
        }

        // The capture thread: every 10 ms one block per channel through the real-time path.
        turns.play([&](int speaker, std::vector<float>& block) {
            transcribers[std::size_t(speaker)]->handleCapturedAudio(block.data(), kBlock, kRate);
        });
        // The last bursts' texts: at most the queue of every channel's final tool run.
        turns.awaitTexts(10000);
        for (auto& transcriber : transcribers)
            transcriber->stop();
        QCoreApplication::processEvents();

        const std::vector<double>& latencies = turns.latencies();
        const int bursts = turns.bursts();
        const double median = percentile(latencies, 0.5);
        const double p95 = percentile(latencies, 0.95);
        state.counters["median_ms"] = median;
        state.counters["p95_ms"] = p95;
        state.counters["dropped_samples"] = double(dropped);
        state.counters["texts"] = double(latencies.size());
        state.counters["bursts"] = double(bursts);
        state.counters["errors"] = double(errors);
        RoadOverhead overhead;
        for (std::size_t i = 0; i < latencies.size() && i < toolOwnMs.size(); ++i) {
            if (!std::isnan(toolOwnMs[i]))
                overhead.add(latencies[i], toolOwnMs[i]);
        }
        state.counters["tool_run_ms"] = overhead.medianToolMs();
        state.counters["road_overhead_ms"] = overhead.medianMs();
        std::printf(
            "whisper latency, %d channel(s): end of burst -> onText median %.1f ms, p95 %.1f ms "
            "over %zu of %d bursts; dropped samples %lld; errors %d (the stand-in adds %d ms to "
            "its own load and run)\n",
            channelCount, median, p95, latencies.size(), bursts, static_cast<long long>(dropped),
            errors, toolDelayMs);
        overhead.print(QStringLiteral("whisper latency, %1 channel(s)").arg(channelCount),
                       QStringLiteral("onText"));
        steps.print(QStringLiteral("road steps, %1 channel(s), stand-in adding %2 ms")
                        .arg(channelCount)
                        .arg(toolDelayMs));
        if (toolDelayMs == 0) {
            constexpr int kReferenceRuns = 21;
            constexpr int kReferencePauseMs = 500;
            const SpawnReference::Steps tiny =
                SpawnReference::fromTinyProcess(QStringLiteral(SPAWN_REFERENCE_HELPER), toolTimes,
                                                kReferenceRuns, kReferencePauseMs);
            const SpawnReference::Steps ours =
                SpawnReference::fromThisProcess(toolTimes, kReferenceRuns, kReferencePauseMs);
            SpawnReference::print(QStringLiteral("road steps' reference, stand-in adding 0 ms"),
                                  kReferencePauseMs, tiny, ours);
            steps.printBeyondSpawn(
                QStringLiteral("road steps, %1 channel(s), stand-in adding 0 ms").arg(channelCount),
                tiny.execDoneMs, tiny.reapedMs);
        }
    }
}

}  // namespace

// (channels, the stand-in's time per run in ms)
BENCHMARK(BM_WhisperLatency)
    ->Args({1, 0})
    ->Args({1, 300})
    ->Args({4, 300})
    ->Args({8, 300})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
