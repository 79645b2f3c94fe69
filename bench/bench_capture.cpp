// The audio-thread work of one capture cycle: a 512-frame, 4-channel float block from the
// sound server, channel 3 picked out and handed to the capture's owner:
//   BM_CaptureCycle         a ring written by the owner's callback (the platform path)
//   BM_WhisperCaptureCycle  a channel recogniser of the Whisper engine, whose capture feeds
//                           its transcriber (the offline engines' path)
// Reports the time per cycle (see the median of the repetitions; the target is under
// 2 µs) and the heap allocations per cycle after warm-up, counted by replacing the global
// allocation functions (the target is zero).
#include <benchmark/benchmark.h>

#include <QUuid>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "allocation_counter.h"
#include "bench_audio_hardware.h"
#include "engines/audio_block_ring.h"
#include "event_wait.h"
#include "platform/audio_hardware.h"
#include "recognition/channel_recognizer.h"
#include "recognition/pulse_audio_input.h"
#include "recognition/spsc_float_ring.h"

namespace {
constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kChannels = 4;

void BM_CaptureCycle(benchmark::State& state) {
    BenchAudioHardware hardware{kChannels};
    PulseAudioInput input(hardware);
    SpscFloatRing ring(1 << 16);
    input.onAudioData = [&ring](std::span<const float> samples) { ring.write(samples); };
    if (!input.start(QStringLiteral("bench"), 3, 0) || !hardware.receiver) {
        state.SkipWithError("capture did not start");
        return;
    }
    AudioInputReceiver* receiver = hardware.receiver;
    std::vector<float> block(std::size_t(kFrames) * kChannels);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = float(std::sin(double(i) * 0.01));
    std::vector<float> consumed(kFrames);

    // Warm-up: first use of every buffer and code path.
    for (int i = 0; i < 64; ++i) {
        receiver->receiveFrames(block.data(), kFrames, kChannels);
        ring.read(consumed);
    }

    std::uint64_t allocations = 0;
    {
        AllocationCounter::Scope counting;
        for (auto _ : state) {
            receiver->receiveFrames(block.data(), kFrames, kChannels);
            // The consumer's side keeps the ring from filling; included in the figure.
            ring.read(consumed);
            benchmark::DoNotOptimize(consumed.data());
        }
        allocations = counting.count();
    }
    state.counters["heap_allocs_after_warmup"] = double(allocations);
    state.counters["frames_per_cycle"] = kFrames;
    if (allocations != 0)
        state.SkipWithError("the capture cycle allocated on the heap");
    input.stop();
}
BENCHMARK(BM_CaptureCycle)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kNanosecond);

// The transcriber's queue empties its capture ring on its own schedule, which the driver
// does not see: each repetition stays within what the ring holds, so no cycle is measured
// on a full ring (which drops instead of copying).
constexpr int kWarmUpCycles = 32;
constexpr int kWhisperCycles = 96;
static_assert((kWarmUpCycles + kWhisperCycles) * kFrames <= AudioBlockRing::kCapacityFrames);

void BM_WhisperCaptureCycle(benchmark::State& state) {
    BenchAudioHardware hardware{kChannels};
    ChannelRecognizer::Environment environment;
    environment.hardware = &hardware;
    // A quiet input (below the gate): the transcriber never cuts a segment, so no tool runs
    // and the figure is the capture's alone.
    auto recognizer = ChannelRecognizer::create(QUuid::createUuid(), false, 0.01f, environment);
    std::atomic<int> errors{0};
    recognizer->onError = [&errors](const QString&) { ++errors; };
    recognizer->startPulseAudioInput(MultiChannelEngineKind::whisper, QStringLiteral("en-US"),
                                     QStringLiteral("bench"), 3);
    if (!waitForEvents([&] { return recognizer->isListening() || errors > 0; }, 10000) ||
        !hardware.receiver) {
        state.SkipWithError("the Whisper channel did not start capturing");
        recognizer->stop();
        return;
    }
    AudioInputReceiver* receiver = hardware.receiver;
    std::vector<float> block(std::size_t(kFrames) * kChannels);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = float(0.001 * std::sin(double(i) * 0.01));
    for (int i = 0; i < kWarmUpCycles; ++i)
        receiver->receiveFrames(block.data(), kFrames, kChannels);

    std::uint64_t allocations = 0;
    {
        AllocationCounter::Scope counting;
        for (auto _ : state)
            receiver->receiveFrames(block.data(), kFrames, kChannels);
        allocations = counting.count();
    }
    state.counters["heap_allocs_after_warmup"] = double(allocations);
    state.counters["frames_per_cycle"] = kFrames;
    // The capture is closed on the recogniser's queue; the hardware must outlive that.
    recognizer->stop();
    waitForEvents([&] { return !recognizer->isListening(); }, 10000);
    if (allocations != 0)
        state.SkipWithError("the Whisper capture cycle allocated on the heap");
}
BENCHMARK(BM_WhisperCaptureCycle)
    ->Iterations(kWhisperCycles)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kNanosecond);
}  // namespace
