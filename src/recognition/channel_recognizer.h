#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engines/offline_transcriber.h"
#include "recognition/multi_channel_engine_kind.h"

class AudioHardware;
class Clock;
class PulseAudioInput;
class SerialQueue;
class SherpaCLITranscriber;

// Recognition of one logical channel with an offline engine. Owns the channel's
// transcriber and, in device mode, the channel's capture; relays the transcriber's texts,
// errors, status lines and levels to its owner and passes each final text on once.
//
// A device whose stream is lost (unplugged, its source removed) is reported as an error of
// the channel, which stops listening; on the next "AudioDevicesChanged" the channel
// captures the same input again by itself and listens once more.
//
// Modes: device mode captures an input channel of a local device; external mode only
// makes the transcriber and waits for plug-in samples (appendExternalSamples()).
//
// Thread rules: made with create() and held by shared pointer. Set the callbacks right
// after creation, before any start. The start and stop operations and
// appendExternalSamples() may be called from any one owner thread; their work runs in
// call order on the recogniser's own queue ("com.murmelot.channel.<UUID>"). Starts hold the
// recogniser weakly (a start for a dropped recogniser does nothing); a stop holds it until
// its capture and transcriber are released, so dropping a recogniser right after stop()
// never leaves either running. isListening() and recognizedText() change only on the main
// thread; isListening() may be read anywhere. onFinalizedText, onLivePartial, onError and
// onErrorCleared are called on the main thread; onWhisperStatus and onInputChunkRMS on the thread
// the transcriber used (the main thread).
//
// Thread budget: a channel costs one thread, its queue. The transcriber runs its
// segmentation on that same queue, woken by the capture rather than by a timer. Everything
// else is a fixed pool shared by all channels: the main thread, the offline tool queue,
// the PulseAudio thread and the few threads Qt and the engines keep.
class ChannelRecognizer : public std::enable_shared_from_this<ChannelRecognizer> {
public:
    enum class Mode { device, external };

    // What the recogniser runs on; absent members mean the process-wide ones.
    struct Environment {
        // The audio layer device captures open (must outlive the recogniser); without it
        // only external PCM can be recognised.
        AudioHardware* hardware = nullptr;
        Clock* clock = nullptr;
        SerialQueue* toolQueue = nullptr;
        // Makes the transcriber of an offline engine in place of the Whisper and
        // sherpa-onnx ones (a stand-in recognise step); called on the recogniser's queue.
        std::function<std::shared_ptr<OfflineTranscriber>(MultiChannelEngineKind,
                                                          const OfflineTranscriber::Options&)>
            transcriberFactory;
    };

    static constexpr float kMinimumGate = 0.001f;
    static constexpr float kMaximumGate = 0.05f;

    static std::shared_ptr<ChannelRecognizer> create(const QUuid& channelId,
                                                     bool intercomOptimizationEnabled,
                                                     float noiseGateThreshold);
    // Main thread, at the end of the program: runs the main loop until every recogniser
    // stopped so far has been released, at most `limit`. Returns whether all were. A stop
    // hands its recogniser back through the main loop, so without this wait a loop that
    // has ended would keep them (and their threads) for ever.
    static bool awaitReleases(std::chrono::milliseconds limit);
    static std::shared_ptr<ChannelRecognizer> create(const QUuid& channelId,
                                                     bool intercomOptimizationEnabled,
                                                     float noiseGateThreshold,
                                                     Environment environment);
    ~ChannelRecognizer();
    ChannelRecognizer(const ChannelRecognizer&) = delete;
    ChannelRecognizer& operator=(const ChannelRecognizer&) = delete;

    std::function<void(const QString& text, const QUuid& channelId)> onFinalizedText;
    std::function<void(const QUuid& channelId, const QString& text)> onLivePartial;
    std::function<void(const QString& message)> onError;
    // Withdraws a message this recogniser gave onError, word for word, once what it
    // reported is over (a lost input captured again). Main thread.
    std::function<void(const QString& message)> onErrorCleared;
    std::function<void(const QString& line)> onWhisperStatus;
    std::function<void(float level)> onInputChunkRMS;

    // Device mode. `deviceUID` absent: the default input; `channelNumber` (1-based) absent:
    // the first channel. Does nothing while listening.
    void startPulseAudioInput(MultiChannelEngineKind engine, const QString& locale,
                              const std::optional<QString>& deviceUID,
                              std::optional<int> channelNumber);
    // External mode. Does nothing while listening.
    void startExternalInput(const QString& locale, MultiChannelEngineKind engine);
    void stop();

    // One block of plug-in samples, handed on the recogniser's queue to the transcriber it
    // holds then. Dropped without a transcriber and in device mode.
    void appendExternalSamples(std::vector<float> samples, double sampleRate);

    QUuid channelId() const { return m_channelId; }
    float noiseGateThreshold() const { return m_noiseGateThreshold; }
    bool intercomOptimizationEnabled() const { return m_intercomOptimizationEnabled; }
    // The mode of the last start requested; none before the first. Owner's thread.
    std::optional<Mode> requestedMode() const { return m_requestedMode; }
    QString queueLabel() const;

    bool isListening() const { return m_isListening.load(); }
    QString recognizedText() const { return m_recognizedText; }  // main thread

    // True while a transcriber exists; asked on the recogniser's queue (blocks). Tests.
    bool hasTranscriber() const;

private:
    ChannelRecognizer(const QUuid& channelId, bool intercomOptimizationEnabled,
                      float noiseGateThreshold, Environment environment);

    struct CaptureFeed;

    // On the queue.
    void runStart(MultiChannelEngineKind engine, const QString& locale, Mode mode,
                  const std::optional<QString>& deviceUID, std::optional<int> channelNumber);
    bool makeTranscriber(MultiChannelEngineKind engine, const QString& locale);
    void startSegmentation();
    void releaseAll();
    void handleCaptureLost(int status);
    void recapture();
    OfflineTranscriber* activeTranscriber() const;

    // Main thread.
    void setListening(bool listening);
    void watchForDeviceReturn();
    void relayPartial(const QString& text);
    void relayFinal(const QString& text);
    // Returns the whole message as onError got it.
    QString relayError(const QString& message);

    const QUuid m_channelId;
    const QString m_channelIdText;
    const bool m_intercomOptimizationEnabled;
    const float m_noiseGateThreshold;
    const Environment m_environment;
    // Shared with the transcriber, which runs on it and may outlive the recogniser.
    std::shared_ptr<SerialQueue> m_queue;
    std::optional<Mode> m_requestedMode;  // owner's thread

    // Owned by m_queue.
    std::optional<MultiChannelEngineKind> m_engine;
    std::unique_ptr<PulseAudioInput> m_capture;
    std::shared_ptr<CaptureFeed> m_feed;
    std::optional<QString> m_deviceUID;
    std::optional<int> m_channelNumber;
    std::shared_ptr<OfflineTranscriber> m_whisperTranscriber;
    std::shared_ptr<SherpaCLITranscriber> m_sherpaTranscriber;

    // Main thread (m_isListening readable anywhere).
    std::atomic<bool> m_isListening{false};
    QString m_recognizedText;
    QString m_lastFinalizedEmitted;
    // Observes device changes while a lost capture waits for its device.
    std::unique_ptr<QObject, void (*)(QObject*)> m_deviceWatcher{nullptr, nullptr};
    // The loss message shown while the capture waits for its device.
    QString m_lostInputError;
};
