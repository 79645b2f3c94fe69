#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// A voice-like test signal: a few harmonics of 180 Hz under a syllable-rate envelope,
// loud enough to open every gate and voice detector. `n` is the sample index.
float speechLikeSample(std::int64_t n, double sampleRate);

// The p-th quantile (0…1) of `values`, interpolated between neighbours; 0 when empty.
double percentile(std::vector<double> values, double p);

// Points the Whisper engine at the stand-in whisper-cli `tool` (with an empty model file in
// `dir`): stream windows off, every run taking `delayMs` and answering a fresh text, so
// only the road's own latency and the tool's fixed delay are measured.
void useStandInWhisper(const QString& tool, const QString& dir, int delayMs);
