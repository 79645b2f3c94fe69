#include "recognition/noise_gate.h"

float NoiseGate::forChannel(const std::optional<double>& threshold) {
    if (!threshold)
        return kDefault;
    const double value = *threshold;
    if (!(value > kMinimum))
        return kMinimum;
    if (value > kMaximum)
        return kMaximum;
    return float(value);
}
