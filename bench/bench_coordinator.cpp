// The platform coordinator's per-chunk path for 16 channels: level, smoothing and silence
// for one 512-frame chunk of each channel, then one of its two branches:
//   BM_CoordinatorIngest16Channels      no live task (recognition not authorised): every
//                                       chunk takes the backlog's voice-activity detection,
//                                       speakers taking turns
//   BM_CoordinatorIngestLive16Channels  a live task on the one speaking channel: its chunks
//                                       are appended to the live request, the 15 quiet
//                                       channels' go to the backlog
// Reports the time per chunk ("per_chunk"; see the median of the repetitions, the target is
// under 5 µs) and the heap allocations after warm-up, counted by replacing the global
// allocation functions (the target is zero).
#include <benchmark/benchmark.h>

#include <QUuid>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "event_wait.h"
#include "platform/audio_hardware.h"
#include "platform/speech_service.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_error.h"
#include "platform/speech_service_task.h"
#include "recognition/multi_channel_platform_speech_coordinator.h"

namespace {
constexpr int kChannels = 16;
constexpr std::size_t kFrames = 512;
constexpr double kRate = 48000;

// No device: every channel is a plug-in channel.
class NoHardware : public AudioHardware {
public:
    AudioHardwareResult<QList<AudioSourceInfo>> sources() override { return {1, {}}; }
    AudioHardwareResult<AudioSourceInfo> source(const QString&) override { return {1, {}}; }
    AudioHardwareResult<AudioSourceInfo> sourceByIndex(std::uint32_t) override { return {1, {}}; }
    AudioHardwareResult<QString> defaultSourceUid() override { return {1, {}}; }
    AudioInputOpenResult openInput(const AudioInputRequest&) override { return {}; }
    void startDeviceNotifications() override {}
};

// Recognition is not authorised, so no live task runs and every chunk takes the backlog's
// path (the longer one).
class UnauthorisedSpeech : public SpeechService {
public:
    bool supportsLocale(const QString&) const override { return true; }
    bool isAvailable(const QString&) const override { return true; }
    SpeechAuthorizationStatus authorizationStatus() const override {
        return SpeechAuthorizationStatus::denied;
    }
};

// Authorised, and every live task reads its request's audio as fast as it comes and
// recognises nothing (a recogniser that keeps up), so the coordinator's own append is what
// is measured. A cancelled task answers Canceled, as the platform does.
class ListeningSpeech : public SpeechService {
public:
    class Task : public SpeechServiceTask {
    public:
        Task(std::shared_ptr<SpeechServiceBufferRequest> request, ResultHandler handler)
            : m_request(std::move(request)), m_handler(std::move(handler)) {
            m_reader = std::thread([this] {
                std::vector<float> samples;
                std::vector<SpeechServiceBufferRequest::RateRun> runs;
                while (!m_cancelled.load()) {
                    m_request->waitForAudio(1000);
                    if (m_request->take(samples, runs))
                        break;
                }
                m_finished = true;
                m_handler(std::nullopt, SpeechServiceError::make(
                                            m_cancelled.load() ? SpeechServiceError::canceled
                                                               : SpeechServiceError::noSpeech));
            });
        }
        ~Task() override {
            cancel();
            m_reader.join();
        }
        void cancel() override {
            m_cancelled = true;
            m_request->wake();
        }
        bool isFinished() const override { return m_finished.load(); }

    private:
        std::shared_ptr<SpeechServiceBufferRequest> m_request;
        ResultHandler m_handler;
        std::atomic<bool> m_cancelled{false};
        std::atomic<bool> m_finished{false};
        std::thread m_reader;
    };

    bool supportsLocale(const QString&) const override { return true; }
    bool isAvailable(const QString&) const override { return true; }
    SpeechAuthorizationStatus authorizationStatus() const override {
        return SpeechAuthorizationStatus::authorized;
    }
    std::shared_ptr<SpeechServiceTask> startBufferTask(
        const QString&, std::shared_ptr<SpeechServiceBufferRequest> request,
        ResultHandler handler) override {
        auto task = std::make_shared<Task>(std::move(request), std::move(handler));
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(task);  // kept until the service goes: a task outlives its owner
        }
        ++m_started;
        wakeMainThread();
        return task;
    }
    int started() const { return m_started.load(); }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Task>> m_tasks;
    std::atomic<int> m_started{0};
};

// kChannels channels, recognition on, each with `locale` when one is given.
QList<Channel> benchChannels(const std::optional<QString>& locale = std::nullopt) {
    QList<Channel> channels;
    for (int i = 0; i < kChannels; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Ch%1").arg(i + 1);
        channel.wendrelEnabled = true;
        channel.recognitionLocale = locale;
        channels << channel;
    }
    return channels;
}

struct Chunks {
    std::vector<float> speech;  // loud enough to count as speech
    std::vector<float> quiet;   // below the speech level
};

// One chunk of kFrames samples of each kind, the same tone at two levels.
Chunks speechAndQuietChunks() {
    Chunks chunks{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (std::size_t i = 0; i < kFrames; ++i) {
        chunks.speech[i] = float(0.2 * std::sin(double(i) * 0.05));
        chunks.quiet[i] = float(0.001 * std::sin(double(i) * 0.05));
    }
    return chunks;
}

// Runs the timed loop over `step` and returns the heap allocations this thread made in it.
template <typename Step>
std::uint64_t countedLoop(benchmark::State& state, const Step& step) {
    AllocationCounter::Scope counting;
    for (auto _ : state)
        step();
    return counting.count();
}

void BM_CoordinatorIngest16Channels(benchmark::State& state) {
    NoHardware hardware;
    MultiChannelPlatformSpeechCoordinator::Dependencies dependencies;
    dependencies.speechService = std::make_shared<UnauthorisedSpeech>();
    dependencies.hardware = &hardware;
    dependencies.contextualStrings = [] { return QStringList(); };
    MultiChannelPlatformSpeechCoordinator coordinator(nullptr, nullptr, dependencies);

    const QList<Channel> channels = benchChannels();
    coordinator.start(channels);
    coordinator.snapshot();  // the start has run

    auto [speech, quiet] = speechAndQuietChunks();
    // Each channel speaks for about 1 s, then is quiet for about 2 s, in turn.
    std::uint64_t cycle = 0;
    auto feedAll = [&] {
        for (int c = 0; c < kChannels; ++c) {
            const bool speaking = ((cycle / 94) + std::uint64_t(c)) % 3 == 0;
            coordinator.ingestSamples(channels[c].id, speaking ? speech : quiet, kRate);
        }
        ++cycle;
    };

    for (int i = 0; i < 2000; ++i)  // warm-up: every queue has opened and closed segments
        feedAll();

    // Only this thread is counted: the coordinator's queue keeps its selection timer
    // running meanwhile, which is not the per-chunk path.
    const std::uint64_t allocations = countedLoop(state, feedAll);
    state.counters["heap_allocs_after_warmup"] = double(allocations);
    state.counters["channels"] = kChannels;
    state.counters["per_chunk"] = benchmark::Counter(
        kChannels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (allocations != 0)
        state.SkipWithError("the per-chunk path allocated on the heap");
    coordinator.stop();
}
BENCHMARK(BM_CoordinatorIngest16Channels)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Also on standard error: with aggregates only, a skipped repetition is otherwise not shown.
void skip(benchmark::State& state, const char* reason) {
    std::fprintf(stderr, "BM_CoordinatorIngestLive16Channels: %s\n", reason);
    state.SkipWithError(reason);
}

// The driver feeds far faster than real time while the reader is a thread the system may
// hold back: each repetition stays within the request's reserved storage (which a reader
// that falls behind would otherwise outgrow), with the backlog injected at the start.
constexpr int kLiveWarmUpChunks = 100;
constexpr int kLiveChunks = 256;
static_assert((kLiveWarmUpChunks * 3 / 2 + kLiveChunks) * kFrames <= (1 << 18));

void BM_CoordinatorIngestLive16Channels(benchmark::State& state) {
    NoHardware hardware;
    auto speech = std::make_shared<ListeningSpeech>();
    MultiChannelPlatformSpeechCoordinator::Dependencies dependencies;
    dependencies.speechService = speech;
    dependencies.hardware = &hardware;
    dependencies.contextualStrings = [] { return QStringList(); };
    dependencies.globalRecognitionLocale = [] { return QStringLiteral("en-US"); };
    MultiChannelPlatformSpeechCoordinator coordinator(nullptr, nullptr, dependencies);

    const QList<Channel> channels = benchChannels(QStringLiteral("en-US"));
    coordinator.start(channels);
    coordinator.snapshot();  // the start has run

    auto [speech0, quiet] = speechAndQuietChunks();
    auto feedAll = [&] {
        for (int c = 0; c < kChannels; ++c)
            coordinator.ingestSamples(channels[c].id, c == 0 ? speech0 : quiet, kRate);
    };
    auto liveOnFirst = [&] {
        const auto snapshot = coordinator.snapshot();
        return snapshot.hasLiveRequest && !snapshot.isDrainingBacklog &&
               snapshot.activeChannelId == std::optional(channels[0].id);
    };
    // Warm-up, then the live task on the speaking channel (the selection runs on the
    // coordinator's queue; the service wakes this thread when a task starts).
    for (int i = 0; i < kLiveWarmUpChunks; ++i)
        feedAll();
    if (!waitForEvents([&] { return speech->started() > 0 && liveOnFirst(); }, 10000)) {
        skip(state, "no live task on the speaking channel");
        coordinator.stop();
        return;
    }
    for (int i = 0; i < kLiveWarmUpChunks / 2; ++i)
        feedAll();

    const std::uint64_t allocations = countedLoop(state, feedAll);
    const bool stayedLive = liveOnFirst();
    state.counters["heap_allocs_after_warmup"] = double(allocations);
    state.counters["channels"] = kChannels;
    state.counters["live_tasks_started"] = speech->started();
    state.counters["per_chunk"] = benchmark::Counter(
        kChannels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    coordinator.stop();
    if (!stayedLive)
        skip(state, "the live task left the speaking channel during the run");
    else if (allocations != 0)
        skip(state, "the per-chunk path allocated on the heap");
}
BENCHMARK(BM_CoordinatorIngestLive16Channels)
    ->Iterations(kLiveChunks)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
}  // namespace
