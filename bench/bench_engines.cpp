// Offline engine benchmarks: the segmentation pipeline's real-time factor and its
// allocations per chunk after warm-up, and the text filters' cost per line.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "allocation_counter.h"
#include "engines/segmentation_pipeline.h"
#include "engines/transcript_text_filters.h"

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One hour at 48 kHz in 512-frame chunks: 3 s of speech-like tone, then 2 s of near
// silence, repeated. Segments are handed to a sink that does nothing, as the recognition
// step would only copy them.
void BM_SegmentationPipelineHour(benchmark::State& state) {
    constexpr double kRate = 48000;
    constexpr std::size_t kChunk = 512;
    const auto totalChunks = std::size_t(3600 * kRate / kChunk);
    // A 5 s pattern (3 s tone, 2 s near silence) made up front, so the timing is the
    // pipeline's alone.
    const auto patternLength = std::size_t(5 * kRate);
    std::vector<float> pattern(patternLength);
    for (std::size_t i = 0; i < patternLength; ++i) {
        pattern[i] = i < std::size_t(3 * kRate) ? 0.1f * float(std::sin(0.07 * double(i)))
                                                : 0.0005f * float(std::sin(0.9 * double(i)));
    }
    std::vector<float> chunk(kChunk);
    for (auto _ : state) {
        SegmentationPipeline pipeline(SegmentationTuning(), 0.0116f, false);
        long long segments = 0;
        pipeline.setSegmentSink([&](std::span<const float>, double, SegmentationPipeline::CutKind) {
            ++segments;
            pipeline.finishRecognition();
        });
        const std::size_t warmUp = 2000;
        std::optional<AllocationCounter::Scope> counting;
        const double cpuStart = cpuSeconds();
        for (std::size_t i = 0; i < totalChunks; ++i) {
            const std::size_t offset = (i * kChunk) % (patternLength - kChunk);
            std::copy_n(pattern.begin() + std::ptrdiff_t(offset), kChunk, chunk.begin());
            if (i == warmUp)
                counting.emplace();
            pipeline.appendSamples(chunk, kRate);
        }
        const auto allocationsAfterWarmUp = counting->count();
        const double cpu = cpuSeconds() - cpuStart;
        state.counters["realtime_factor"] = 3600.0 / cpu;
        state.counters["allocations_per_chunk"] =
            double(allocationsAfterWarmUp) / double(totalChunks - warmUp);
        state.counters["segments"] = double(segments);
    }
}
BENCHMARK(BM_SegmentationPipelineHour)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10,000 mixed Chinese/English lines through the filters a final text meets.
void BM_TextFiltersPerLine(benchmark::State& state) {
    const QStringList samples = {
        QStringLiteral("<|zh|><|NEUTRAL|>灯光准备，三号机 stand by"),
        QStringLiteral("[BLANK_AUDIO] cue 12 go (applause)"),
        QStringLiteral("這是繁體中文的測試句子，開發中"),
        QStringLiteral("Thank you for watching!"),
        QStringLiteral("嗯嗯。"),
        QStringLiteral("音响组请注意（笑）下一段音乐准备"),
        QStringLiteral("^_^"),
        QStringLiteral("Camera two, tighten up on the host please"),
    };
    std::vector<QString> lines;
    lines.reserve(10000);
    for (int i = 0; i < 10000; ++i)
        lines.push_back(samples[i % samples.size()] + QString::number(i % 7));
    std::vector<double> perLine(lines.size());
    for (auto _ : state) {
        QString previous;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            QString cleaned = convertToSimplifiedChinese(cleanTaggedTranscript(lines[i]));
            const bool filler = isFillerOnly(cleaned);
            QString result = trimOverlapWithPrevious(cleaned, previous);
            benchmark::DoNotOptimize(filler);
            benchmark::DoNotOptimize(result);
            previous = cleaned;
            perLine[i] =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count();
        }
        std::nth_element(perLine.begin(), perLine.begin() + perLine.size() / 2, perLine.end());
        state.counters["median_us_per_line"] = perLine[perLine.size() / 2];
    }
}
BENCHMARK(BM_TextFiltersPerLine)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
