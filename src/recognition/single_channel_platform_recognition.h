#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/speech_service.h"
#include "recognition/capture_pump.h"
#include "recognition/platform_speech_dependencies.h"
#include "recognition/single_channel_recognition_path.h"
#include "recognition/spsc_float_ring.h"

class AudioHardware;
class Clock;
class PulseAudioInput;
class SpeechServiceBufferRequest;
class SpeechServiceTask;
class Timer;

// Recognition of the default input, segment by segment, while no channel is defined: the
// first channel of the default source is captured in 2048-frame blocks, blocks below the
// level gate are kept from the recogniser, the live text goes to the speech recogniser, and
// a segment ends 0.7 s after the live text last changed. After each segment the request and
// task are replaced while the capture keeps running, so each segment is recognised from
// scratch.
//
// Every task carries a generation number: results of a cancelled or replaced task are
// ignored. Keywords are detected once per segment, by the speech recogniser's finalisation,
// not on the live text.
//
// Audio: the capture's audio thread gathers 2048-frame blocks in preallocated storage,
// gates them, writes the ones that pass into a ring and wakes the capture pump, which
// appends them to the current request. The audio thread allocates nothing and takes no lock.
//
// Thread rules: start(), tearDown() and the task replacement run on the speech recogniser's
// audio queue; restart() may be called on that queue or on the main thread. Results, the
// silence timer and every change of the recogniser's published state run on the main
// thread. The path lives as long as the speech recogniser that drives it and is not
// replaced while it runs.
class SingleChannelPlatformRecognition : public SingleChannelRecognitionPath {
public:
    using Dependencies = PlatformSpeechDependencies;

    static constexpr std::size_t kTapFrames = 2048;
    static constexpr float kLevelThreshold = 0.012f;
    static constexpr double kMinimumTapRate = 16000;
    static constexpr double kStartThrottleSec = 0.45;
    static constexpr double kAutoSegmentIntervalSec = 0.7;

    explicit SingleChannelPlatformRecognition(Dependencies dependencies);
    ~SingleChannelPlatformRecognition() override;
    SingleChannelPlatformRecognition(const SingleChannelPlatformRecognition&) = delete;
    SingleChannelPlatformRecognition& operator=(const SingleChannelPlatformRecognition&) = delete;

    void start(SpeechRecognizer& recognizer) override;
    void tearDown(SpeechRecognizer& recognizer) override;
    void restart(SpeechRecognizer& recognizer) override;
    void endSegment() override;

    // The level of a block: the root mean square of its samples; 0 for an empty block.
    static float bufferRMS(std::span<const float> samples);
    // The rate the default input is captured at: its own, or 16 kHz when it is lower.
    static double tapSampleRate(double inputRate);
    // Whether a recognition error only means that no speech was heard.
    static bool isNoSpeechError(const MurmelotError& error);

    // Whether the default input is being captured (audio queue; for tests).
    bool isCapturing() const;

private:
    // Audio thread.
    void receiveAudio(std::span<const float> samples) noexcept;
    // Pump thread.
    void pumpBlocks();

    // Audio queue.
    bool startCapture();
    void stopCapture();
    void startTask(SpeechRecognizer& recognizer, const QString& locale, bool restarted);
    void replaceRecognitionTask(SpeechRecognizer& recognizer);
    void failRestart(SpeechRecognizer& recognizer, const QString& why);
    SpeechRequestOptions requestOptions(SpeechRecognizer& recognizer, const QString& locale) const;
    void publishRequest(std::shared_ptr<SpeechServiceBufferRequest> request);

    // Queues `task` for the main thread; it is dropped once this path is gone.
    void postToMain(SpeechRecognizer& recognizer, std::function<void()> task);

    // Main thread.
    void handleResult(SpeechRecognizer& recognizer, quint64 generation, bool restarted,
                      const std::optional<SpeechResult>& result,
                      const std::optional<MurmelotError>& error);
    void restartSilenceTimer(SpeechRecognizer& recognizer);

    // Reaches this path from other threads while it exists.
    struct Gate {
        std::mutex mutex;
        SingleChannelPlatformRecognition* owner = nullptr;
    };

    std::shared_ptr<SpeechService> m_service;
    AudioHardware& m_hardware;
    Clock& m_clock;
    std::function<QStringList()> m_contextualStrings;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();

    std::mutex m_throttleMutex;  // guards m_lastStartAt
    std::optional<double> m_lastStartAt;

    // The generation of the current task; changed on the audio queue, read on the main
    // thread, where a result of another generation is dropped.
    std::atomic<quint64> m_generation{0};

    // Audio queue.
    std::unique_ptr<PulseAudioInput> m_input;
    std::shared_ptr<SpeechServiceTask> m_task;
    bool m_listening = false;
    double m_captureRate = 0;

    // Audio thread (between the capture's start and stop).
    std::unique_ptr<float[]> m_block;
    std::size_t m_blockFill = 0;
    SpscFloatRing m_ring;

    // Pump thread.
    std::vector<float> m_pumpBuffer;
    std::mutex m_requestMutex;  // guards m_request and m_requestRate
    std::shared_ptr<SpeechServiceBufferRequest> m_request;
    double m_requestRate = 0;

    // Main thread.
    std::unique_ptr<Timer> m_silenceTimer;

    // Declared last: stopped first, while the rest still exists.
    CapturePump m_pump;
};
