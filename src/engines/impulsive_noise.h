#pragma once

#include <span>

// Level description of one segment or stream window.
struct SegmentFeatures {
    float rms = 0;
    float peak = 0;
    float crest = 1;      // peak / max(rms, 1e-6)
    float duty = 0;       // share of frames whose own RMS reaches the frame threshold
    double duration = 0;  // seconds
};

struct LevelMeasure {
    float rms = 0;
    float peak = 0;
};

// Level measures shared by the voice-activity detector and the gates, and the two tests
// that tell knocks, clicks and key strokes from speech. Sums are single precision.
// Pure, constant memory, no allocation: safe on the audio path and on any thread.

// (0, 0) for an empty block.
LevelMeasure rmsAndPeak(std::span<const float> samples);
// Frames of `frameSeconds` (callers pass 0.02); a frame is loud at 0.62 x `threshold`
// (never below 0.001). `threshold` is the invocation level.
SegmentFeatures segmentFeatures(std::span<const float> samples, double sampleRate, float threshold,
                                double frameSeconds);
// The segment test, against the invocation level.
bool isImpulsiveNoise(const SegmentFeatures& features, float threshold);
// The chunk test, against the detector's speech threshold.
bool isImpulsiveChunk(float rms, float peak, float threshold);
