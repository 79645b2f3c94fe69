// Cost of idle channels. BM_ChannelThreads: 16 plug-in channels of the multi-channel
// recogniser on the stand-in whisper-cli, started and idle; prints the process's thread
// count (the "Threads:" line of /proc/self/status) before the start and with all channels
// running. BM_IdleChannelLoad: 16 channels' transcribers, each on a channel queue of its
// own, fed 10 ms blocks of silence by one capture thread; prints resident memory per
// channel after 40 s of audio, context switches per channel and second in real time, and
// the time from the block that ends an utterance's hangover to the recognise call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench_signals.h"
#include "engines/offline_transcriber.h"
#include "event_wait.h"
#include "model/channel_manager.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "speaker_channels.h"

namespace {

// A field of a /proc status file, as a number ("Threads:", "VmRSS:" in kB, ...).
long long statusField(const QString& path, const QByteArray& field) {
    QFile status(path);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A /proc file reports size 0: read it whole rather than test for its end.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int processThreadCount() {
    return int(statusField(QStringLiteral("/proc/self/status"), "Threads:"));
}

long long residentKiB() {
    return statusField(QStringLiteral("/proc/self/status"), "VmRSS:");
}

// Context switches of every thread of the process but `except` (the stand-in capture).
long long contextSwitches(const QString& except) {
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (tid == except)
            continue;
        const QString path = tasks.filePath(tid + QStringLiteral("/status"));
        total += std::max(0LL, statusField(path, "voluntary_ctxt_switches:"));
        total += std::max(0LL, statusField(path, "nonvoluntary_ctxt_switches:"));
    }
    return total;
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
        waitForEvents([&] { return multi.activeChannelCount() >= channelCount; }, 30000);
        const int running = processThreadCount();
        state.counters["threads"] = double(running);
        state.counters["threads_before"] = double(before);
        std::printf(
            "process threads: %d before the start, %d with %d channels running "
            "(%d beyond one per channel; goal: at most 1 per channel plus a fixed few)\n",
            before, running, channelCount, running - channelCount);
        std::fflush(stdout);
        multi.stopAllChannels();
        multi.waitForRegistry();
        QCoreApplication::processEvents();
    }
}

// One channel as the recogniser makes it: a queue of its own that the transcriber shares.
struct IdleChannel {
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<OfflineTranscriber> transcriber;
};

// When the recognise operation was last called.
struct RecognizeClock {
    std::mutex mutex;
    std::condition_variable called;
    std::optional<std::chrono::steady_clock::time_point> at;
};

void BM_IdleChannelLoad(benchmark::State& state) {
    using namespace std::chrono;
    const int channelCount = int(state.range(0));
    const double rate = double(state.range(1));
    const auto block = std::size_t(rate / 100);  // 10 ms
    const std::vector<float> silence(block, 0.0f);
    std::vector<float> tone(block);
    for (std::size_t i = 0; i < block; ++i)
        tone[i] = 0.1f * float(std::sin(0.05 * double(i)));

    for (auto _ : state) {
        auto recognized = std::make_shared<RecognizeClock>();
        const long long rssBefore = residentKiB();
        std::vector<IdleChannel> channels;
        for (int c = 0; c < channelCount; ++c) {
            IdleChannel channel;
            channel.queue = std::make_shared<SerialQueue>(QStringLiteral("com.murmelot.channel.") +
                                                          newUuidString());
            OfflineTranscriber::Options options;
            options.channelId = QUuid::createUuid();
            options.locale = QStringLiteral("en-US");
            options.queue = channel.queue;
            OfflineEngineProfile profile = OfflineEngineProfile::whisper();
            profile.tuning.stream = false;
            channel.transcriber = OfflineTranscriber::create(
                profile, options, [recognized](OfflineTranscriber&, const RecognitionRequest&) {
                    std::lock_guard lock(recognized->mutex);
                    recognized->at = steady_clock::now();
                    recognized->called.notify_all();
                    return QString();
                });
            channels.push_back(std::move(channel));
        }
        const auto caughtUp = [&channels] {
            for (const IdleChannel& channel : channels) {
                const auto s = channel.transcriber->snapshot();
                if (s.capturedSamplesWaiting >= s.wakeThreshold)
                    return false;
            }
            return true;
        };

        // Memory: 40 s of silence per channel (past the 30 s the segmentation may hold),
        // in bursts of 0.2 s the queues take before the next.
        for (int burst = 0; burst < 200; ++burst) {
            std::thread capture([&] {
                for (int b = 0; b < 20; ++b)
                    for (IdleChannel& channel : channels)
                        channel.transcriber->handleCapturedAudio(silence.data(), block, rate);
            });
            capture.join();
            while (!caughtUp())
                std::this_thread::yield();
        }
        const double perChannelMiB =
            double(residentKiB() - rssBefore) / 1024.0 / double(channelCount);

        // Context switches: 3 s of real-time capture, one 10 ms block per channel per cycle.
        constexpr int kCycles = 300;
        long long switchesBefore = 0;
        long long switchesAfter = 0;
        std::mutex tidMutex;
        QString captureTid;
        std::thread capture([&] {
            {
                std::lock_guard lock(tidMutex);
                captureTid = QString::number(gettid());
            }
            auto next = steady_clock::now();
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                if (cycle == 10) {  // after the first wake-ups settled
                    std::lock_guard lock(tidMutex);
                    switchesBefore = contextSwitches(captureTid);
                }
                for (IdleChannel& channel : channels)
                    channel.transcriber->handleCapturedAudio(silence.data(), block, rate);
                next += milliseconds(10);
                std::this_thread::sleep_until(next);
            }
            std::lock_guard lock(tidMutex);
            switchesAfter = contextSwitches(captureTid);
        });
        capture.join();
        const double switchesPerChannelSecond = double(switchesAfter - switchesBefore) /
                                                double(channelCount) / ((kCycles - 10) / 100.0);

        // End of speech: 0.5 s of voice and 54 of the 55 blocks of the hangover on channel
        // 0; once its queue has taken them, the last block, timed to the recognise call.
        std::vector<double> latenciesMs;
        IdleChannel& speaker = channels.front();
        for (int utterance = 0; utterance < 15; ++utterance) {
            // In groups of 8 blocks the queue takes before the next: no overflow at any rate.
            const auto say = [&](const std::vector<float>& samples, int blocks) {
                for (int done = 0; done < blocks; done += 8) {
                    std::thread voice([&] {
                        for (int b = done; b < std::min(done + 8, blocks); ++b)
                            speaker.transcriber->handleCapturedAudio(samples.data(), block, rate);
                    });
                    voice.join();
                    for (;;) {
                        const auto s = speaker.transcriber->snapshot();
                        if (s.capturedSamplesWaiting < s.wakeThreshold)
                            break;
                        std::this_thread::yield();
                    }
                }
            };
            say(tone, 50);
            say(silence, 54);
            while (speaker.transcriber->snapshot().capturedSamplesWaiting > 0)
                std::this_thread::yield();
            {
                std::lock_guard lock(recognized->mutex);
                recognized->at.reset();
            }
            steady_clock::time_point pushed;
            std::thread last([&] {
                pushed = steady_clock::now();
                speaker.transcriber->handleCapturedAudio(silence.data(), block, rate);
            });
            last.join();
            std::unique_lock lock(recognized->mutex);
            if (recognized->called.wait_for(lock, seconds(10),
                                            [&] { return recognized->at.has_value(); }))
                latenciesMs.push_back(
                    duration<double, std::milli>(*recognized->at - pushed).count());
            lock.unlock();
            while (speaker.transcriber->snapshot().isTranscribing)
                std::this_thread::yield();
        }
        std::sort(latenciesMs.begin(), latenciesMs.end());
        const double medianMs = latenciesMs.empty() ? -1 : latenciesMs[latenciesMs.size() / 2];

        state.counters["rss_mib_per_channel"] = perChannelMiB;
        state.counters["switches_per_channel_s"] = switchesPerChannelSecond;
        state.counters["end_of_speech_ms"] = medianMs;
        std::printf(
            "%d channels at %.0f Hz: resident %.2f MiB per idle channel (goal at 48 "
            "kHz: at most 1.5 MB); %.1f context switches per idle channel per second (goal: at "
            "most 30); end of hangover to recognise call %.2f ms median of %zu "
            "(goal: at most 2 ms)\n",
            channelCount, rate, perChannelMiB, switchesPerChannelSecond, medianMs,
            latenciesMs.size());
        std::fflush(stdout);
        for (IdleChannel& channel : channels)
            channel.transcriber->stop();
        channels.clear();
    }
}

}  // namespace

BENCHMARK(BM_ChannelThreads)->Arg(16)->Iterations(1)->UseRealTime();
BENCHMARK(BM_IdleChannelLoad)->Args({16, 48000})->Args({16, 384000})->Iterations(1)->UseRealTime();
