/*
 * Converts a stream of audio blocks to the output rate, carrying its state from one block to the
 * next. When the rate goes down, process() runs each input sample once through two filter stages;
 * it then interpolates between neighbouring samples at m_position. A change of input rate needs
 * reset() first, because that sets the step and clears the filter.
 */
#include "platform/speech_service_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

SpeechServiceResampler::SpeechServiceResampler(double outputRate) : m_outputRate(outputRate) {
    reset(outputRate);
}

double SpeechServiceResampler::Biquad::run(double x) {
    const double y = b0 * x + z1;
    // Uses the old z2, so it has to run before the next line replaces it.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

void SpeechServiceResampler::reset(double inputRate) {
    m_inputRate = std::max(inputRate, 1.0);
    m_step = m_inputRate / m_outputRate;
    m_position = 1.0;  // the first output is the first input sample
    m_previous = 0;
    m_filtering = m_inputRate > m_outputRate;
    for (Biquad& stage : m_stages) {
        stage = Biquad{};
        if (!m_filtering)
            continue;
        // Butterworth low-pass at 45 % of the output rate.
        const double cutoff = 0.45 * m_outputRate;
        const double w0 = 2.0 * std::numbers::pi * cutoff / m_inputRate;
        const double alpha = std::sin(w0) / std::numbers::sqrt2;  // Q = 1/sqrt(2)
        const double cosw = std::cos(w0);
        const double a0 = 1.0 + alpha;
        stage.b0 = (1.0 - cosw) / 2.0 / a0;
        stage.b1 = (1.0 - cosw) / a0;
        stage.b2 = stage.b0;
        stage.a1 = -2.0 * cosw / a0;
        stage.a2 = (1.0 - alpha) / a0;
    }
}

void SpeechServiceResampler::process(std::span<const float> input, std::vector<float>& output) {
    if (input.empty())
        return;
    if (!m_filtering && m_step == 1.0) {
        output.insert(output.end(), input.begin(), input.end());
        return;
    }
    // Positions count from m_previous (0) through the block's samples (1 … n).
    const auto n = static_cast<double>(input.size());
    double previous = m_previous;
    double current = 0;
    std::size_t consumed = 0;
    auto filtered = [this](float x) {
        double y = x;
        if (m_filtering) {
            for (Biquad& stage : m_stages)
                y = stage.run(y);
        }
        return y;
    };
    while (m_position <= n) {
        // Going from 8000 to 16000 Hz the step is 0.5: position 1.5 gives index 2 and frac 0.5,
        // halfway between samples 1 and 2.
        const auto index = static_cast<std::size_t>(std::ceil(m_position));  // 1 … n
        while (consumed < index) {
            previous = consumed == 0 ? m_previous : current;
            current = filtered(input[consumed]);
            ++consumed;
        }
        // Interpolate between the samples at positions index-1 and index.
        const double frac = m_position - static_cast<double>(index - 1);
        output.push_back(static_cast<float>(previous + (current - previous) * frac));
        m_position += m_step;
    }
    // Samples past the last output still go through the filter, whose state and m_previous must
    // cover the whole block.
    while (consumed < input.size())
        current = filtered(input[consumed++]);
    m_previous = current;
    // With step 3 and 10 samples, outputs fall at 1, 4, 7 and 10; position 13 then becomes 3 in
    // the next block.
    m_position -= n;
}
