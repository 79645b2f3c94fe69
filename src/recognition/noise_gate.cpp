/*
 * Bounds a channel's stored noise gate and measures the level compared with it.
 */
#include "recognition/noise_gate.h"

#include <cmath>

float NoiseGate::forChannel(const std::optional<double>& threshold) {
    if (!threshold)
        return kDefault;
    const double value = *threshold;
    // Negated so that NaN, which fails every ordering comparison, also ends up at the minimum.
    if (!(value > kMinimum))
        return kMinimum;
    if (value > kMaximum)
        return kMaximum;
    return float(value);
}

float NoiseGate::levelOf(std::span<const float> samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const float sample : samples)
        sum += double(sample) * double(sample);
    return float(std::sqrt(sum / double(samples.size())));
}
