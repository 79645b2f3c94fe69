// The platform coordinator's per-chunk path for 16 channels: level, smoothing, silence and
// the backlog's voice-activity detection for one 512-frame chunk of each channel, speakers
// taking turns. Reports the time per chunk ("per_chunk"; see the median of the repetitions,
// the target is under 5 µs) and the heap allocations after warm-up, counted by replacing
// the global allocation functions (the target is zero).
#include <benchmark/benchmark.h>

#include <QUuid>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "allocation_counter.h"
#include "platform/audio_hardware.h"
#include "platform/speech_service.h"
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

void BM_CoordinatorIngest16Channels(benchmark::State& state) {
    NoHardware hardware;
    MultiChannelPlatformSpeechCoordinator::Dependencies dependencies;
    dependencies.speechService = std::make_shared<UnauthorisedSpeech>();
    dependencies.hardware = &hardware;
    dependencies.contextualStrings = [] { return QStringList(); };
    MultiChannelPlatformSpeechCoordinator coordinator(nullptr, nullptr, dependencies);

    QList<Channel> channels;
    for (int i = 0; i < kChannels; ++i) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Ch%1").arg(i + 1);
        channel.wendrelEnabled = true;
        channels << channel;
    }
    coordinator.start(channels);
    coordinator.snapshot();  // the start has run

    std::vector<float> speech(kFrames);
    std::vector<float> quiet(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        speech[i] = float(0.2 * std::sin(double(i) * 0.05));
        quiet[i] = float(0.001 * std::sin(double(i) * 0.05));
    }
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
    std::uint64_t allocations = 0;
    {
        AllocationCounter::Scope counting;
        for (auto _ : state)
            feedAll();
        allocations = counting.count();
    }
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
}  // namespace
