#pragma once

#include <span>

// Prepares intercom speech for recognition: a one-pole high-pass at 200 Hz against
// rumble, an emphasis of the upper band that carries consonants, gain and a tanh soft
// limit, so every output lies inside (-1, 1).
//
// `samples` are mono and changed in place; `sampleRate` is in hertz (below 8000 counts as
// 8000). The filter keeps no state between calls: each block starts from silence.
// Real-time safe: no allocation, no lock; one exp() per call and one tanh() per sample.
void applyIntercomVoiceFilter(std::span<float> samples, double sampleRate);
