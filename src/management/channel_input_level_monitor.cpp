/*
 * Runs one capture at a time and turns its buffers into a meter level. On the audio thread each
 * buffer goes through bufferRMS() and foldPeak() into m_peak; on the main thread a timer runs
 * publish(), which copies m_peak to m_level and signals a change. start() begins with stop(), so
 * no peak carries over from the previous input.
 */
#include "management/channel_input_level_monitor.h"

#include <algorithm>
#include <cmath>

#include "recognition/pulse_audio_input.h"

ChannelInputLevelMonitor::ChannelInputLevelMonitor(AudioHardware& hardware, Clock& clock,
                                                   QObject* parent)
    : QObject(parent), m_hardware(hardware), m_clock(clock) {}

ChannelInputLevelMonitor::~ChannelInputLevelMonitor() {
    // stop() is not used here because it could emit levelChanged() during destruction.
    m_publisher.reset();
    if (m_input)
        m_input->stop();
}

void ChannelInputLevelMonitor::start(const std::optional<QString>& deviceUID,
                                     std::optional<int> inputChannel) {
    stop();
    auto input = std::make_unique<PulseAudioInput>(m_hardware, m_clock);
    std::atomic<float>* peak = &m_peak;
    input->onAudioData = [peak](std::span<const float> samples) {
        const float rms = bufferRMS(samples);
        // The only writer while the capture runs: a plain load and store is enough.
        peak->store(foldPeak(peak->load(std::memory_order_relaxed), rms),
                    std::memory_order_relaxed);
    };
    // m_input is set only after a successful start, so isCapturing() stays false when this one
    // fails.
    if (!input->start(deviceUID, inputChannel, 0))
        return;
    m_input = std::move(input);
    m_publisher =
        m_clock.repeating(kPublishInterval, kPublishInterval, this, [this] { publish(); });
}

void ChannelInputLevelMonitor::stop() {
    m_publisher.reset();
    if (m_input) {
        // The capture ends before the peak is zeroed; a late buffer could otherwise raise it
        // again.
        m_input->stop();
        m_input.reset();
    }
    m_peak.store(0, std::memory_order_relaxed);
    setLevel(0);
}

float ChannelInputLevelMonitor::bufferRMS(std::span<const float> samples) {
    if (samples.empty())
        return 0;
    float sum = 0;
    for (const float sample : samples)
        sum += sample * sample;
    return std::sqrt(sum / float(samples.size()));
}

float ChannelInputLevelMonitor::foldPeak(float previousPeak, float rms) {
    if (!std::isfinite(rms) || rms < 0)
        rms = 0;
    else if (rms > 1)
        rms = 1;
    // With a previous peak of 0.8, an RMS of 0.5 gives max(0.5, 0.76) = 0.76, while 0.9 gives 0.9.
    return std::max(rms, kDecay * previousPeak);
}

void ChannelInputLevelMonitor::publish() {
    setLevel(m_peak.load(std::memory_order_relaxed));
}

void ChannelInputLevelMonitor::setLevel(double level) {
    if (level == m_level)
        return;
    m_level = level;
    emit levelChanged();
}
