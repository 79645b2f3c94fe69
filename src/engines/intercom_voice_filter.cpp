/*
 * Runs each sample through a high-pass, mixes the result with an emphasised copy and limits the
 * sum, carrying two values from sample to sample.
 */
#include "engines/intercom_voice_filter.h"

#include <cmath>

namespace {
constexpr double kTwoPiCutoff = 1256.6370614359173;  // 2π · 200 Hz
constexpr double kMinimumRate = 8000.0;
constexpr float kEmphasis = 0.92f;
constexpr float kHighPassShare = 0.3f;
constexpr float kEmphasisShare = 0.7f;
constexpr float kGain = 1.55f;
}  // namespace

void applyIntercomVoiceFilter(std::span<float> samples, double sampleRate) {
    if (samples.empty())
        return;
    // std::max would return NaN for a NaN rate; treat it like a too-low one.
    const double rate = sampleRate >= kMinimumRate ? sampleRate : kMinimumRate;
    // The decay per sample follows the rate to keep the cutoff in place: about 0.855 at 8000 Hz
    // and 0.924 at 16000 Hz.
    const float alpha = static_cast<float>(std::exp(-kTwoPiCutoff / rate));

    float previousInput = 0.0f;
    float previousHighPass = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float highPass = alpha * previousHighPass + (x - previousInput);
        const float emphasised = highPass - kEmphasis * previousHighPass;
        sample = std::tanh(kGain * (kHighPassShare * highPass + kEmphasisShare * emphasised));
        // Must store x, because sample already holds the limited output.
        previousInput = x;
        previousHighPass = highPass;
    }
}
