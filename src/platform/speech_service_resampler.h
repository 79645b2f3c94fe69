#pragma once

#include <span>
#include <vector>

// Streaming conversion of mono float audio to the recogniser's rate (16 kHz): a fourth-order
// low-pass below the output's Nyquist frequency when the rate goes down, then linear
// interpolation. Block boundaries do not change the result.
//
// Thread rules: one instance per stream, used by one thread at a time.
class SpeechServiceResampler {
public:
    explicit SpeechServiceResampler(double outputRate = 16000.0);

    double outputRate() const { return m_outputRate; }
    double inputRate() const { return m_inputRate; }

    // Starts a new stream at `inputRate` Hz (a rate of 1 or less counts as 1), forgetting
    // everything before.
    void reset(double inputRate);
    // Appends the converted samples of `input` to `output`.
    void process(std::span<const float> input, std::vector<float>& output);

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double run(double x);
    };

    double m_outputRate;
    double m_inputRate = 0;
    double m_step = 1;      // input samples per output sample
    double m_position = 0;  // next output position, in input samples after m_previous
    double m_previous = 0;  // last filtered input sample of the previous block
    bool m_filtering = false;
    Biquad m_stages[2];
};
