// The multi-channel road under load: 8 plug-in channels of the multi-channel recogniser, 8
// speakers taking turns (2.5 s of synthetic speech, 1 s off, the bursts spread over the
// cycle), fed in real time as the plug-in audio ingress feeds them, a stand-in whisper-cli
// that takes a fixed 300 ms per run, and the time from the end of each burst to its
// MessageData on the main thread (after automation, keywords and the hand-over). Prints
// the median and the 95th percentile of that time and the samples the transcribers
// dropped.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_signals.h"
#include "model/channel_manager.h"
#include "platform/settings_store.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "speaker_channels.h"
#include "speaker_turns.h"

namespace {

constexpr double kRate = 48000;
constexpr std::size_t kBlock = 960;  // 20 ms, one plug-in packet
constexpr double kOnSeconds = 2.5;
constexpr double kOffSeconds = 1.0;
constexpr int kCycles = 4;
constexpr int kToolDelayMs = 300;

void BM_MultiChannelLatency(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), kToolDelayMs);

    for (auto _ : state) {
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        ChannelManager channels(store);
        SpeakerTurns turns(channelCount, kRate, kBlock, kOnSeconds, kOffSeconds, kCycles);
        const std::vector<QUuid> speakerChannels = addSpeakerChannels(channels, channelCount, 0.01);

        std::int64_t dropped = 0;
        int errors = 0;
        auto binding = std::make_shared<MultiChannelBinding>();
        binding->channelManager = &channels;
        binding->engine = MultiChannelEngineKind::whisper;
        binding->onMessageFinalized = [&](const MessageData& record) {
            for (int s = 0; s < channelCount; ++s) {
                if (record.channelId == std::optional(speakerChannels[std::size_t(s)]))
                    turns.textArrived(s);
            }
        };
        binding->onWhisperStatus = [&](const QString& line) {
            dropped += droppedSamplesInStatus(line);
        };
        binding->onError = [&errors](const QString&) { ++errors; };
        MultiChannelSpeechRecognizer multi;
        multi.bind(binding);
        multi.startAllChannels();
        while (multi.activeChannelCount() < channelCount)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

        // The plug-in link's thread: every 20 ms one decoded packet per channel.
        turns.play([&](int speaker, std::vector<float>& block) {
            multi.appendExternalPCM(speakerChannels[std::size_t(speaker)], std::move(block), kRate);
        });
        turns.awaitTexts(10000);
        multi.stopAllChannels();
        multi.waitForRegistry();
        QCoreApplication::processEvents();

        const TurnLatency latency = recordTurnCounters(state, turns, dropped, errors, "records");
        std::printf(
            "multi-channel latency, %d channels: end of speech -> MessageData median %.1f ms, "
            "p95 %.1f ms over %zu of %d bursts; dropped samples %lld; errors %d\n",
            channelCount, latency.median, latency.p95, turns.latencies().size(), turns.bursts(),
            static_cast<long long>(dropped), errors);
        std::fflush(stdout);
    }
}

}  // namespace

BENCHMARK(BM_MultiChannelLatency)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
