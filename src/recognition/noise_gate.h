#pragma once

#include <optional>
#include <span>

// A channel's noise gate as the multi-channel recognisers read it: the linear level (RMS of
// samples in -1…1) below which the channel's audio counts as silence. The stored value is
// free input, so it is bounded here; the channel recogniser bounds it further for its
// transcriber (ChannelRecognizer::kMaximumGate).
struct NoiseGate {
    static constexpr float kDefault = 0.012f;  // a channel without its own gate
    static constexpr float kMinimum = 0.001f;
    static constexpr float kMaximum = 0.2f;

    // The channel's `noiseGateThreshold`, or kDefault when it has none; a value at or below
    // kMinimum (or not a number) gives kMinimum, one above kMaximum gives kMaximum.
    static float forChannel(const std::optional<double>& threshold);
    // The level the gate is compared with: the RMS of `samples`, 0 for none. Allocates
    // nothing; safe on any thread.
    static float levelOf(std::span<const float> samples);
};
