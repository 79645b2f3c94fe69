#pragma once

#include <vector>

#include "fake_audio_hardware.h"

// Drives the open capture of a FakeAudioHardware as the sound server would: one cycle of
// `frames` interleaved frames in which input `channel` (1-based) carries `value`.
inline void feedCycle(FakeAudioHardware& hardware, int channels, int channel, float value,
                      int frames = 512) {
    std::vector<float> interleaved(size_t(frames) * size_t(channels), 0.0f);
    for (int frame = 0; frame < frames; ++frame)
        interleaved[size_t(frame) * size_t(channels) + size_t(channel - 1)] = value;
    hardware.receiver()->receiveFrames(interleaved.data(), std::uint32_t(frames),
                                       std::uint32_t(channels));
}
