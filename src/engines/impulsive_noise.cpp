#include "engines/impulsive_noise.h"

#include <algorithm>
#include <cmath>

LevelMeasure rmsAndPeak(std::span<const float> samples) {
    if (samples.empty())
        return {};
    // Every channel's queue measures every block it drains, so this is the idle path's
    // hottest loop. One running sum would chain each addition on the one before and keep
    // the loop scalar; independent lanes let the compiler keep them in vector registers.
    // The lanes change only the order of the additions (by rounding, the last bits of the
    // sum); the peak is exact.
    constexpr std::size_t kLanes = 16;
    float sums[kLanes] = {};
    float peaks[kLanes] = {};
    const float* p = samples.data();
    const std::size_t n = samples.size();
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const float x = p[i + lane];
            peaks[lane] = std::max(peaks[lane], std::fabs(x));
            sums[lane] += x * x;
        }
    }
    float peak = 0;
    float sum = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        peak = std::max(peak, peaks[lane]);
        sum += sums[lane];
    }
    for (; i < n; ++i) {
        peak = std::max(peak, std::fabs(p[i]));
        sum += p[i] * p[i];
    }
    return {std::sqrt(sum / float(n)), peak};
}

SegmentFeatures segmentFeatures(std::span<const float> samples, double sampleRate, float threshold,
                                double frameSeconds) {
    SegmentFeatures f;
    const std::size_t n = samples.size();
    const double rate = sampleRate < 1 ? 1 : sampleRate;
    if (n == 0)
        return f;

    const LevelMeasure whole = rmsAndPeak(samples);
    f.duration = double(n) / rate;
    const std::size_t frameLength = std::max<std::size_t>(std::size_t(rate * frameSeconds), 1);
    float frameThreshold = 0.62f * threshold;
    if (!(frameThreshold >= 0.001f))
        frameThreshold = 0.001f;

    f.peak = whole.peak;
    f.rms = whole.rms;
    std::size_t frames = 0;
    std::size_t loudFrames = 0;
    for (std::size_t start = 0; start < n; start += frameLength) {
        const std::size_t length = std::min(frameLength, n - start);
        ++frames;
        if (rmsAndPeak(samples.subspan(start, length)).rms >= frameThreshold)
            ++loudFrames;
    }
    f.duty = frames == 0 ? 0 : float(loudFrames) / float(frames);
    f.crest = f.peak / std::max(f.rms, 0.000001f);
    return f;
}

bool isImpulsiveNoise(const SegmentFeatures& f, float threshold) {
    const double d = f.duration;
    const float t = threshold;
    if (d >= 0.14 && d <= 1.25) {
        const bool quiet =
            f.duty >= 0.24f ? f.rms < 0.82f * t : (f.duty < 0.16f || f.rms < 1.08f * t);
        const bool spiky = f.crest >= 10.5f && f.duty < 0.3f;
        if (!quiet && !spiky)
            return false;
    } else if (d >= 1.35) {
        return false;
    }
    if (f.duty >= 0.38f && f.rms >= 1.05f * t)
        return false;
    return (d < 1.0 && f.duty < 0.2f && f.crest >= 9.5f) ||
           (d < 0.65 && f.duty < 0.24f && f.crest >= 7.0f) ||
           (d < 0.85 && f.rms < 0.92f * t && f.duty < 0.2f && f.peak >= 0.035f);
}

bool isImpulsiveChunk(float rms, float peak, float threshold) {
    const float crest = rms > 0.000001f ? peak / rms : peak / 0.000001f;
    return (crest >= 9.0f && rms < 1.05f * threshold) ||
           (peak >= 0.028f && crest >= 6.0f && rms < 0.55f * threshold);
}
