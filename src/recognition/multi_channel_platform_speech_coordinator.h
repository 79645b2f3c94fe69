#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/speech_service.h"
#include "platform/uuid_key.h"
#include "recognition/capture_pump.h"
#include "recognition/coordinator_channel_selection.h"
#include "recognition/platform_recognition_path.h"
#include "recognition/platform_speech_dependencies.h"

class AudioHardware;
class ChannelManager;
class CoordinatorBacklog;
class CoordinatorBacklogDrain;
class PulseAudioInput;
class LanguageManager;
class SerialQueue;
class SpeechServiceBufferRequest;
class SpeechServiceTask;
class SpscFloatRing;

// Recognition of every channel by the platform speech service: exactly one live task, on
// the active channel, while every channel is measured against its noise gate, the speech of
// the others is queued in the backlog (injected into a new live task of that channel, or
// recognised from files after a final result), and the channel selection suspends, resumes
// and moves the live task by level and silence.
//
// Audio: a device channel's capture writes each cycle into its own preallocated ring on
// the audio thread, wakes the capture pump and returns; the pump cuts the rings into 512-frame
// chunks and runs the per-chunk path (level, smoothing, silence, then the live request or the
// backlog). Plug-in audio is ingested on the work queue in the blocks it arrives in.
//
// Silence is measured against the level gate, which can miss a quiet part of speech (a
// soft onset): while the live task's text has changed within the last second the task is
// still hearing words, and the session is not suspended.
//
// A suspension for silence does not cut the utterance off: the live request's audio ends
// and the next live task waits (at most kFinalResultWait) for the task's final result,
// which then starts the drain of the other channels' queued speech. Only when no final
// comes in time is the last partial text used. Audio arriving meanwhile goes to the
// backlog; speech queued while no tick could act on it (this wait, a drain) resumes a
// suspended session on its channel even once that channel is quiet again.
//
// A channel whose language the service cannot recognise is set aside for the run: its
// error is posted once, its queued speech is dropped, the selection never moves the live
// task to it, and every other channel is recognised as before.
//
// A device channel whose input is lost reports it (onError) and stops counting as alive;
// when it was the live channel the session is suspended as after silence. On the next
// "AudioDevicesChanged" every lost input is captured again.
//
// Every live task carries a generation number: results and errors of a task that was
// cancelled or replaced are ignored, so a late final never duplicates text or starts a
// spurious drain.
//
// Thread rules: start(), stop() and appendExternalPCM() from one owner thread (never the
// work queue); stop() waits for the work queue. The work queue "com.murmelot.apple.multi"
// owns the pipes, the live task, the drain and the selection timer. The state lock guards
// everything the pump and the work queue share (active channel, published live request,
// flags, level and silence tables); the backlog's and the request's locks are leaves taken
// under it, so the routing of a chunk and its append are one step and the backlog always
// reaches a new request before live audio. onFinalText runs on the work queue;
// onLivePartial, onError, onErrorCleared and onStatus are posted to the main thread; onChannelRMS
// is called on the pump or the work queue. Nothing is called once stop() has returned.
class MultiChannelPlatformSpeechCoordinator : public PlatformRecognitionPath {
public:
    using Dependencies = PlatformSpeechDependencies;

    static constexpr double kSidebarRMSMinInterval = 0.055;
    static constexpr double kLevelSmoothing = 0.18;  // weight of the new chunk
    static constexpr std::size_t kIngestChunkFrames = 512;
    // About 2.7 s at 48 kHz per device channel between the audio thread and the pump.
    static constexpr std::size_t kCaptureRingSamples = 131072;
    // How long a suspended live task is given to deliver its final result.
    static constexpr Clock::Duration kFinalResultWait = std::chrono::seconds(3);

    // The managers are held weakly; both live on the main thread.
    MultiChannelPlatformSpeechCoordinator(ChannelManager* channelManager,
                                          LanguageManager* languageManager,
                                          Dependencies dependencies);
    ~MultiChannelPlatformSpeechCoordinator() override;
    MultiChannelPlatformSpeechCoordinator(const MultiChannelPlatformSpeechCoordinator&) = delete;
    MultiChannelPlatformSpeechCoordinator& operator=(const MultiChannelPlatformSpeechCoordinator&) =
        delete;

    // A factory making coordinators with these dependencies.
    static PlatformRecognitionPathFactory factory(Dependencies dependencies);

    // A channel's level gate: 0.01 for a channel missing from the store, 0.012 without a
    // noise gate, otherwise the noise gate clamped to 0.001...0.2.
    static float levelThreshold(const std::optional<Channel>& channel);
    // Whether a live task's error only means that no speech was heard (domain and code).
    static bool isNoSpeechError(const MurmelotError& error);
    // "系统语音识别：本地 N 路 / Wendrel M 路；…".
    static QString startStatusLine(int localCount, int wendrelCount);

    // Returns at once; the pipes start on the work queue.
    void start(const QList<Channel>& channels) override;
    // Stops everything and waits for it: queued audio is discarded, no file survives.
    void stop() override;
    void appendExternalPCM(const QUuid& channelId, std::vector<float> samples,
                           double sampleRate) override;
    int alivePipeCount() const override { return m_alivePipeCount.load(); }

    // The per-chunk path for a channel's chunk (filtered in place when the channel asks
    // for the intercom filter). Allocates nothing for a channel that has a pipe. Called by
    // the pump and the work queue; public so its cost can be measured. One thread at a time
    // per channel.
    void ingestSamples(const QUuid& channelId, std::span<float> samples, double sampleRate);

    // What the coordinator holds now, read on the work queue (for diagnostics and tests).
    struct Snapshot {
        std::optional<QUuid> activeChannelId;
        bool isDrainingBacklog = false;
        bool isSessionSuspended = false;
        bool utteranceLocksChannelSwitch = false;
        bool hasLiveRequest = false;
        bool isAwaitingFinal = false;
        QString currentPartial;
        UuidHash<float> rmsByChannel;
        UuidHash<double> silenceSecByChannel;
        UuidHash<QString> localeByChannel;
        int pipeCount = 0;
        bool selectionTimerRunning = false;
    };
    Snapshot snapshot() const;
    CoordinatorBacklog& backlog() { return *m_backlog; }

private:
    // Level, smoothing and silence of one channel. Created on the work queue; the pump
    // holds pointers to the entries of device pipes while it runs.
    struct ChannelLevel {
        QUuid channelId;
        std::atomic<float> gate{0.01f};     // refreshed on the work queue
        std::atomic<bool> intercom{false};  // refreshed on the work queue
        // The channel's language cannot be recognised in this run: its audio is measured
        // but never queued. Set on the work queue.
        std::atomic<bool> unrecognisable{false};
        // Its device input is lost: the last level it had is no sign of speech, and the
        // selection passes it over until the input is captured again. Work queue only.
        bool inputLost = false;
        // Guarded by the state lock.
        float smoothed = 0;
        bool hasReport = false;
        double lastReportAt = 0;
        double silenceSec = 0;
    };
    struct Pipe {
        QUuid channelId;
        QString locale;
        std::optional<QString> deviceUID;
        std::optional<int> channelNumber;
        std::unique_ptr<PulseAudioInput> input;
        bool alive = false;
        bool recognisable = true;  // false once its locale failed: skipped for the whole run
        QString lostInputError;    // the message of a loss, until the input is captured again
        // Device pipes: written by the audio thread, read by the pump.
        std::unique_ptr<SpscFloatRing> ring;
        std::vector<float> chunk;           // the pump's 512-frame buffer
        std::atomic<double> sampleRate{0};  // read by the pump; changes on a recapture
        ChannelLevel* level = nullptr;
    };
    // Posted callbacks check the run they were made in: a stop ends the run.
    struct Outlet {
        std::mutex mutex;
        quint64 run = 0;
    };
    // The live task's handler reaches the coordinator only while it exists.
    struct HandlerGate {
        std::mutex mutex;
        MultiChannelPlatformSpeechCoordinator* owner = nullptr;
    };
    struct LocaleCache {
        std::mutex mutex;
        QString locale;
    };

    // Work queue.
    void startPipes(const QList<Channel>& channels);
    void stopPipes();
    ChannelLevel& levelFor(const QUuid& channelId);
    ChannelLevel* findLevel(const QUuid& channelId) const;
    void refreshChannelSettings();
    Pipe* pipeFor(const QUuid& channelId) const;
    QString globalLocale() const;
    void startLiveRecognition(const QUuid& channelId);
    // Whether the service can recognise the pipe's locale now; when it cannot, the channel
    // is set aside for the rest of the run (its error is posted once, its queued speech
    // dropped) and false is returned.
    bool checkRecognisable(Pipe& pipe);
    void cancelLiveTask();
    // Ends the live request's audio and waits for the task's final result; false (and
    // nothing waits) when no task is running.
    bool awaitLiveFinal();
    // The same for a request already withdrawn from the capture path.
    bool awaitFinalOf(std::shared_ptr<SpeechServiceBufferRequest> request);
    void finalWaitExpired(quint64 generation);
    void handleInputLost(const QUuid& channelId, int status);
    void recaptureLostInputs();
    void handleLiveResult(quint64 generation, const QUuid& channelId,
                          const std::optional<SpeechResult>& result,
                          const std::optional<MurmelotError>& error);
    void beginBacklogDrain(const QUuid& liveChannelId);
    void endBacklogDrain(const QUuid& liveChannelId);
    void selectionTick();
    void flushPartialAsFinal();
    void switchActiveChannel(const QUuid& channelId);
    // Moves the store's active channel to it and reports `statusLine` with its name.
    void announceActiveChannel(const QUuid& channelId,
                               QString (*statusLine)(const QString& channelDisplayName));

    // Pump.
    void pumpCaptures();
    // Whether a device pipe holds a whole chunk.
    bool capturesWaiting() const;
    // Any thread that owns the channel's chunks.
    void ingest(ChannelLevel& level, std::span<float> samples, double sampleRate);

    // Main-thread hand-over of a callback, dropped once the run has ended.
    void postToMain(std::function<void()> task);
    void postError(const QString& message);
    void postStatus(const QString& line);
    void postLivePartial(const QUuid& channelId, const QString& text);

    QPointer<ChannelManager> m_channelManager;
    QPointer<LanguageManager> m_languageManager;
    std::shared_ptr<SpeechService> m_service;
    AudioHardware& m_hardware;
    Clock& m_clock;
    std::function<QStringList()> m_contextualStrings;
    std::function<QString()> m_globalLocaleReader;
    std::shared_ptr<Outlet> m_outlet = std::make_shared<Outlet>();
    std::shared_ptr<HandlerGate> m_gate = std::make_shared<HandlerGate>();
    std::shared_ptr<LocaleCache> m_localeCache = std::make_shared<LocaleCache>();
    QMetaObject::Connection m_localeConnection;
    QMetaObject::Connection m_channelsConnection;
    QMetaObject::Connection m_devicesConnection;
    // Lives on the notification centre's thread; deleted there (deleteLater) when the
    // coordinator goes on another thread.
    struct MainContextDeleter {
        void operator()(QObject* context) const;
    };
    std::unique_ptr<QObject, MainContextDeleter> m_mainContext{new QObject};
    std::atomic<int> m_alivePipeCount{0};

    std::shared_ptr<SerialQueue> m_queue;  // shared with the backlog drain
    std::unique_ptr<CoordinatorBacklog> m_backlog;
    std::shared_ptr<CoordinatorBacklogDrain> m_drain;
    CoordinatorChannelSelection m_selection;
    CapturePump m_pump;

    // Work queue.
    bool m_running = false;
    quint64 m_run = 0;  // the outlet's run of the current start
    std::vector<std::unique_ptr<Pipe>> m_pipes;
    std::vector<Pipe*> m_devicePipes;  // alive device pipes, read by the pump while it runs
    std::shared_ptr<SpeechServiceTask> m_currentTask;
    quint64 m_liveGeneration = 0;
    bool m_liveTaskEnded = false;  // the live task's final result or error was handled
    bool m_isAwaitingFinal = false;
    std::unique_ptr<Timer> m_finalWaitTimer;
    QString m_currentPartial;
    // When the live task's running text last changed (uptime seconds).
    std::optional<double> m_lastWordsUptime;
    double m_lastSwitchUptime = 0;

    // Guarded by m_stateMutex (the list itself changes only on the work queue).
    mutable std::mutex m_stateMutex;
    std::vector<std::unique_ptr<ChannelLevel>> m_levels;
    std::optional<QUuid> m_activeChannelId;
    std::shared_ptr<SpeechServiceBufferRequest> m_liveRequest;
    bool m_isDrainingBacklog = false;
    bool m_isSessionSuspended = false;
    bool m_utteranceLocksChannelSwitch = false;
};
