// Latency of the Whisper road under load: 1, 4 and 8 channels of synthetic speech (2.5 s
// on, 1 s off, the channels' bursts spread over the cycle) fed in real time through the
// capture path, a stand-in whisper-cli that takes a fixed 300 ms per run, and the time
// from the end of each burst to its onText on the main thread. Prints the median and the
// 95th percentile of that time and the samples the transcribers dropped.
//
// The target for one channel is the VAD hangover + the tool's 300 ms + under 50 ms.
// Stream windows are off (MURMELOT_WHISPER_STREAM=0) so only final segments use the tool.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_signals.h"
#include "engines/engine_tuning.h"
#include "engines/whisper_cli_transcriber.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr std::size_t kBlock = 480;  // 10 ms, as a capture callback delivers it
constexpr double kOnSeconds = 2.5;
constexpr double kOffSeconds = 1.0;
constexpr int kCycles = 5;
constexpr int kToolDelayMs = 300;

struct Channel {
    std::shared_ptr<OfflineTranscriber> transcriber;
    std::int64_t phaseSamples = 0;  // where this channel's cycle starts
    std::mutex mutex;               // guards burstEnds (feeder thread and main thread)
    std::deque<Clock::time_point> burstEnds;
    int bursts = 0;
};

void BM_WhisperLatency(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), kToolDelayMs);

    const auto cycleSamples = std::int64_t((kOnSeconds + kOffSeconds) * kRate);
    const auto onSamples = std::int64_t(kOnSeconds * kRate);
    const std::int64_t totalSamples = cycleSamples * (kCycles + 1) + std::int64_t(kRate);

    for (auto _ : state) {
        std::vector<std::unique_ptr<Channel>> channels;
        std::vector<double> latencies;
        std::int64_t dropped = 0;
        int errors = 0;
        const QRegularExpression dropLine(QStringLiteral("丢弃了 (\\d+) 个样本"));
        for (int c = 0; c < channelCount; ++c) {
            auto channel = std::make_unique<Channel>();
            OfflineTranscriber::Options options;
            options.channelId = QUuid::createUuid();
            options.locale = QStringLiteral("en-US");
            options.noiseGateThreshold = 0.01f;
            channel->transcriber = WhisperCLITranscriber::create(options);
            channel->phaseSamples = cycleSamples * c / channelCount;
            Channel* raw = channel.get();
            channel->transcriber->onText = [raw, &latencies](const QString&) {
                const Clock::time_point now = Clock::now();
                std::lock_guard lock(raw->mutex);
                if (raw->burstEnds.empty())
                    return;
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(now - raw->burstEnds.front())
                        .count());
                raw->burstEnds.pop_front();
            };
            channel->transcriber->onStatus = [&dropped, &dropLine](const QString& line) {
                if (const auto match = dropLine.match(line); match.hasMatch())
                    dropped += match.captured(1).toLongLong();
            };
            channel->transcriber->onError = [&errors](const QString&) { ++errors; };
            channel->transcriber->startSegmentation();
            channels.push_back(std::move(channel));
        }

        // The capture thread: every 10 ms one block per channel through the real-time path.
        std::atomic<bool> finished{false};
        std::thread feeder([&] {
            std::vector<float> block(kBlock);
            const Clock::time_point start = Clock::now();
            for (std::int64_t at = 0; at < totalSamples; at += std::int64_t(kBlock)) {
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(std::int64_t(double(at) / kRate * 1e6)));
                for (auto& channel : channels) {
                    bool speaking = false;
                    for (std::size_t i = 0; i < kBlock; ++i) {
                        const std::int64_t n = at + std::int64_t(i) - channel->phaseSamples;
                        const bool on =
                            n >= 0 && n < cycleSamples * kCycles && n % cycleSamples < onSamples;
                        block[i] = on ? speechLikeSample(n, kRate) : 0.0f;
                        speaking = speaking || on;
                    }
                    channel->transcriber->handleCapturedAudio(block.data(), kBlock, kRate);
                    const std::int64_t next = at + std::int64_t(kBlock) - channel->phaseSamples;
                    const bool nextOn = next >= 0 && next < cycleSamples * kCycles &&
                                        next % cycleSamples < onSamples;
                    if (speaking && !nextOn) {
                        std::lock_guard lock(channel->mutex);
                        channel->burstEnds.push_back(Clock::now());
                        ++channel->bursts;
                    }
                }
            }
            finished = true;
        });
        while (!finished.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        feeder.join();
        // The last bursts' texts: at most the queue of every channel's final tool run.
        QElapsedTimer grace;
        grace.start();
        int bursts = 0;
        for (const auto& channel : channels)
            bursts += channel->bursts;
        while (int(latencies.size()) < bursts && grace.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (auto& channel : channels)
            channel->transcriber->stop();
        QCoreApplication::processEvents();

        const double median = percentile(latencies, 0.5);
        const double p95 = percentile(latencies, 0.95);
        state.counters["median_ms"] = median;
        state.counters["p95_ms"] = p95;
        state.counters["dropped_samples"] = double(dropped);
        state.counters["texts"] = double(latencies.size());
        state.counters["bursts"] = double(bursts);
        state.counters["errors"] = double(errors);
        std::printf(
            "whisper latency, %d channel(s): end of burst -> onText median %.1f ms, p95 %.1f ms "
            "over %zu of %d bursts; dropped samples %lld; errors %d (target for 1 channel: "
            "hangover %.0f ms + tool %d ms + under 50 ms = under %.0f ms)\n",
            channelCount, median, p95, latencies.size(), bursts, static_cast<long long>(dropped),
            errors, whisperVADHangoverSec() * 1000, kToolDelayMs,
            whisperVADHangoverSec() * 1000 + kToolDelayMs + 50);
        std::fflush(stdout);
    }
}

}  // namespace

BENCHMARK(BM_WhisperLatency)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
