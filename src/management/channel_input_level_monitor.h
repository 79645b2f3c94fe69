#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>

#include "platform/clock.h"

class AudioHardware;
class PulseAudioInput;

// The live level of one input channel for the channel editor's meter: a decaying peak of
// the per-buffer RMS, as a linear amplitude (1.0 is full scale), 0 while not capturing.
//
// Each buffer folds its RMS into one atomic peak, max(rms, 0.95 × peak), on the audio
// thread; a main-thread timer publishes that peak about 30 times a second while capturing.
// So the meter follows a rise at once and falls by 0.95 per buffer, and the audio thread
// neither allocates nor posts anything.
//
// Thread rules: start(), stop(), level() and the signal belong to the main thread. The
// capture callback runs on the audio thread and touches only the atomic peak; stop() (and
// the destructor) return only after it can no longer run.
class ChannelInputLevelMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)

public:
    static constexpr float kDecay = 0.95f;
    static constexpr Clock::Duration kPublishInterval = std::chrono::milliseconds(33);

    // `hardware` and `clock` must outlive the monitor.
    ChannelInputLevelMonitor(AudioHardware& hardware, Clock& clock, QObject* parent = nullptr);
    ~ChannelInputLevelMonitor() override;

    // Stops any capture (the level drops to 0), then captures input `inputChannel`
    // (1-based; absent: the first) of `deviceUID` (absent: the default input) at the
    // device's own rate. A capture that cannot start leaves the monitor stopped at 0.
    void start(const std::optional<QString>& deviceUID, std::optional<int> inputChannel);
    // Ends the capture and sets the level to 0. Harmless when stopped.
    void stop();

    bool isCapturing() const { return m_input != nullptr; }
    double level() const { return m_level; }

    // Root mean square of the samples, summed in single precision; 0 for none.
    static float bufferRMS(std::span<const float> samples);
    // The next peak after a buffer of `rms`: a non-finite RMS counts as 0 and one above 1
    // as 1, so one bad sample cannot pin the meter.
    static float foldPeak(float previousPeak, float rms);

signals:
    void levelChanged();

private:
    void publish();
    void setLevel(double level);

    AudioHardware& m_hardware;
    Clock& m_clock;
    // Written by the audio thread while capturing, by the main thread only while not.
    std::atomic<float> m_peak{0};
    double m_level = 0;
    std::unique_ptr<Timer> m_publisher;
    // Declared after m_peak: destroyed (and stopped) before it.
    std::unique_ptr<PulseAudioInput> m_input;
};
