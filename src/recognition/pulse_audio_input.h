#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/audio_hardware.h"
#include "platform/shared_audio_input.h"
#include "platform/shared_audio_input_registry.h"

class Clock;
class Timer;

// Captures one input channel of one device of the audio hardware layer and hands every
// cycle to its owner as mono 32-bit float samples. Each owner (channel recogniser,
// coordinator pipe, level meter) has its own capture; the captures of one device at one
// rate share one stream of the hardware object's registry (AudioHardware::sharedInputs()),
// so a second channel of a running device opens nothing. A capture asking for another rate
// than the running stream's gets a stream of its own at that rate.
//
// Thread rules: start() and stop() on the owner's thread, never concurrently for one
// capture, never from onAudioData. onAudioData runs on the hardware layer's audio
// thread: it must copy what it needs (into a preallocated ring) and return, without
// allocating, locking or logging; it is not changed while the capture runs.
class PulseAudioInput : private AudioChannelReceiver {
public:
    // Frames of each cycle the capture asks the server for.
    static constexpr std::uint32_t kPreferredCycleFrames = 512;
    // Frames handed to onAudioData at most per call; longer cycles arrive in pieces.
    static constexpr std::uint32_t kMonoBufferFrames = 8192;

    // `hardware` and `clock` must outlive the capture.
    explicit PulseAudioInput(AudioHardware& hardware);
    PulseAudioInput(AudioHardware& hardware, Clock& clock);
    ~PulseAudioInput() override;
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    // The chosen channel's samples of one cycle; valid during the call only.
    std::function<void(std::span<const float> samples)> onAudioData;
    // The running stream ended by itself (its device went away): called once on the main
    // thread, after a "❌" console line, with the hardware layer's status. From then on
    // isRunning() is false; the owner calls stop() before it starts again. It may still
    // arrive just after a stop() on another thread, so owners check their own state. Set
    // before start(), not changed while the capture runs.
    std::function<void(int status)> onStreamLost;

    // Starts capturing channel `channelNumber` (1-based; absent: the first) of the device
    // `deviceUID` (absent: the server's default input) at `sampleRate` (0 or less: the
    // device's own rate). Returns true when running; false after a "❌" console line
    // (also when already running, without a line).
    bool start(const std::optional<QString>& deviceUID, std::optional<int> channelNumber,
               double sampleRate);
    // Ends capture; once it returns onAudioData is no longer running. Nothing happens when
    // not running.
    void stop();

    bool isRunning() const { return m_isRunning && !(m_streamEnd && m_streamEnd->ended.load()); }
    // The rate of the delivered samples: 44100 until a start succeeds, kept after stop.
    double streamSampleRate() const { return m_streamSampleRate; }
    // The format in force on the app side during the last successful start.
    AudioStreamFormat captureStreamFormat() const { return m_captureStreamFormat; }
    // 0-based index of the device channel that is delivered.
    int extractChannelIndex() const { return m_extractChannelIndex; }

private:
    struct RenderErrors {
        std::atomic<std::uint64_t> failures{0};
        std::atomic<int> lastStatus{0};
        std::uint64_t reported = 0;  // read and written by the reporting timer only
    };

    void receiveChannel(std::span<const float> samples) noexcept override;
    void receiveFailure(int status) noexcept override;
    void receiveStreamEnd(int status) noexcept override;
    void releaseBuffers();

    AudioHardware& m_hardware;
    Clock& m_clock;
    SharedAudioInputRegistry::Subscription m_subscription;
    // Made before the subscription and freed after it is released; the audio thread writes
    // the samples in between.
    std::unique_ptr<float[]> m_monoBuffer;
    int m_extractChannelIndex = 0;
    AudioStreamFormat m_captureStreamFormat;
    bool m_isRunning = false;
    double m_streamSampleRate = 44100.0;
    std::shared_ptr<RenderErrors> m_renderErrors;
    // Shared with the main-thread report of a lost stream; `current` is cleared by stop().
    struct StreamEnd {
        std::atomic<bool> ended{false};
        std::atomic<bool> current{true};
    };
    std::shared_ptr<StreamEnd> m_streamEnd;
    QString m_deviceLabel;
    std::unique_ptr<Timer> m_renderErrorReporter;
};
