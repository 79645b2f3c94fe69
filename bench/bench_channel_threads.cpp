// Threads of the multi-channel road: 16 plug-in channels of the multi-channel recogniser
// on the stand-in whisper-cli, started and idle. Prints the process's thread count (the
// "Threads:" line of /proc/self/status) before the start and with all channels running.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "bench_signals.h"
#include "model/channel_manager.h"
#include "platform/settings_store.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "speaker_channels.h"

namespace {

int processThreadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A /proc file reports size 0: read it whole rather than test for its end.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

void BM_ChannelThreads(benchmark::State& state) {
    const int channelCount = int(state.range(0));
    QTemporaryDir dir;
    useStandInWhisper(QStringLiteral(FAKE_WHISPER_CLI), dir.path(), 0);

    for (auto _ : state) {
        SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        ChannelManager channels(store);
        addSpeakerChannels(channels, channelCount);
        auto binding = std::make_shared<MultiChannelBinding>();
        binding->channelManager = &channels;
        binding->engine = MultiChannelEngineKind::whisper;
        const int before = processThreadCount();
        MultiChannelSpeechRecognizer multi;
        multi.bind(binding);
        multi.startAllChannels();
        while (multi.activeChannelCount() < channelCount)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const int running = processThreadCount();
        state.counters["threads"] = double(running);
        state.counters["threads_before"] = double(before);
        std::printf("process threads: %d before the start, %d with %d channels running\n", before,
                    running, channelCount);
        std::fflush(stdout);
        multi.stopAllChannels();
        multi.waitForRegistry();
        QCoreApplication::processEvents();
    }
}

}  // namespace

BENCHMARK(BM_ChannelThreads)->Arg(16)->Iterations(1)->UseRealTime();
