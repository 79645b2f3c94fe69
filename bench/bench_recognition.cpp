// The multi-channel road under load: 8 plug-in channels of the multi-channel recogniser, 8
// speakers taking turns (2.5 s of synthetic speech, 1 s off, the bursts spread over the
// cycle), fed in real time as the plug-in audio ingress feeds them, a stand-in whisper-cli
// that takes a fixed 300 ms per run, and the time from the end of each burst to its
// MessageData on the main thread (after automation, keywords and the hand-over). Prints
// the median and the 95th percentile of that time and the samples the transcribers
// dropped.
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
#include "model/channel_manager.h"
#include "platform/settings_store.h"
#include "recognition/multi_channel_speech_recognizer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr std::size_t kBlock = 960;  // 20 ms, one plug-in packet
constexpr double kOnSeconds = 2.5;
constexpr double kOffSeconds = 1.0;
constexpr int kCycles = 4;
constexpr int kToolDelayMs = 300;

struct Speaker {
    QUuid channelId;
    std::int64_t phaseSamples = 0;
    std::mutex mutex;  // guards burstEnds (feeder thread and main thread)
    std::deque<SteadyClock::time_point> burstEnds;
    int bursts = 0;
};

void BM_MultiChannelLatency(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), kToolDelayMs);

    const auto cycleSamples = std::int64_t((kOnSeconds + kOffSeconds) * kRate);
    const auto onSamples = std::int64_t(kOnSeconds * kRate);
    const std::int64_t totalSamples = cycleSamples * (kCycles + 1) + std::int64_t(kRate);

    for (auto _ : state) {
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        ChannelManager channels(store);
        std::vector<std::unique_ptr<Speaker>> speakers;
        for (int c = 0; c < channelCount; ++c) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QStringLiteral("Speaker %1").arg(c + 1);
            channel.wendrelEnabled = true;
            channel.recognitionLocale = QStringLiteral("en-US");
            channel.noiseGateThreshold = 0.01;
            channels.addChannel(channel);
            auto speaker = std::make_unique<Speaker>();
            speaker->channelId = channel.id;
            speaker->phaseSamples = cycleSamples * c / channelCount;
            speakers.push_back(std::move(speaker));
        }

        std::vector<double> latencies;
        std::int64_t dropped = 0;
        int errors = 0;
        const QRegularExpression dropLine(QStringLiteral("丢弃了 (\\d+) 个样本"));
        auto binding = std::make_shared<MultiChannelBinding>();
        binding->channelManager = &channels;
        binding->engine = MultiChannelEngineKind::whisper;
        binding->onMessageFinalized = [&](const MessageData& record) {
            const SteadyClock::time_point now = SteadyClock::now();
            for (auto& speaker : speakers) {
                if (record.channelId != std::optional(speaker->channelId))
                    continue;
                std::lock_guard lock(speaker->mutex);
                if (speaker->burstEnds.empty())
                    return;
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(now - speaker->burstEnds.front())
                        .count());
                speaker->burstEnds.pop_front();
            }
        };
        binding->onWhisperStatus = [&](const QString& line) {
            if (const auto match = dropLine.match(line); match.hasMatch())
                dropped += match.captured(1).toLongLong();
        };
        binding->onError = [&errors](const QString&) { ++errors; };
        MultiChannelSpeechRecognizer multi;
        multi.bind(binding);
        multi.startAllChannels();
        while (multi.activeChannelCount() < channelCount)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

        // The plug-in link's thread: every 20 ms one decoded packet per channel.
        std::atomic<bool> finished{false};
        std::thread feeder([&] {
            const SteadyClock::time_point start = SteadyClock::now();
            for (std::int64_t at = 0; at < totalSamples; at += std::int64_t(kBlock)) {
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(std::int64_t(double(at) / kRate * 1e6)));
                for (auto& speaker : speakers) {
                    std::vector<float> block(kBlock);
                    bool speaking = false;
                    for (std::size_t i = 0; i < kBlock; ++i) {
                        const std::int64_t n = at + std::int64_t(i) - speaker->phaseSamples;
                        const bool on =
                            n >= 0 && n < cycleSamples * kCycles && n % cycleSamples < onSamples;
                        block[i] = on ? speechLikeSample(n, kRate) : 0.0f;
                        speaking = speaking || on;
                    }
                    multi.appendExternalPCM(speaker->channelId, std::move(block), kRate);
                    const std::int64_t next = at + std::int64_t(kBlock) - speaker->phaseSamples;
                    const bool nextOn = next >= 0 && next < cycleSamples * kCycles &&
                                        next % cycleSamples < onSamples;
                    if (speaking && !nextOn) {
                        std::lock_guard lock(speaker->mutex);
                        speaker->burstEnds.push_back(SteadyClock::now());
                        ++speaker->bursts;
                    }
                }
            }
            finished = true;
        });
        while (!finished.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        feeder.join();
        QElapsedTimer grace;
        grace.start();
        int bursts = 0;
        for (const auto& speaker : speakers)
            bursts += speaker->bursts;
        while (int(latencies.size()) < bursts && grace.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        multi.stopAllChannels();
        multi.waitForRegistry();
        QCoreApplication::processEvents();

        const double median = percentile(latencies, 0.5);
        const double p95 = percentile(latencies, 0.95);
        state.counters["median_ms"] = median;
        state.counters["p95_ms"] = p95;
        state.counters["dropped_samples"] = double(dropped);
        state.counters["records"] = double(latencies.size());
        state.counters["bursts"] = double(bursts);
        state.counters["errors"] = double(errors);
        std::printf(
            "multi-channel latency, %d channels: end of speech -> MessageData median %.1f ms, "
            "p95 %.1f ms over %zu of %d bursts; dropped samples %lld; errors %d\n",
            channelCount, median, p95, latencies.size(), bursts, static_cast<long long>(dropped),
            errors);
        std::fflush(stdout);
    }
}

}  // namespace

BENCHMARK(BM_MultiChannelLatency)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
