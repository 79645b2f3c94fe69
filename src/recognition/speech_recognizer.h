#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engines/model_download_progress.h"
#include "platform/speech_service.h"
#include "platform/uuid_key.h"
#include "recognition/channel_recognizer.h"
#include "recognition/message_data_publisher.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "recognition/platform_recognition_path.h"

class AutomationManager;
class ChannelManager;
class Clock;
class KeywordManager;
class LanguageManager;
class RecognitionSettings;
class SerialQueue;
class SingleChannelRecognitionPath;
class Timer;
class TranslationManager;

// The one recognition object of the application. Start and Stop dispatch to the
// multi-channel recogniser while channels exist (every channel with the engine of the
// recognition settings) and to the single-channel path otherwise; it supervises the
// multi-channel start (listening poll, health check after 1 s) and publishes listening
// state, live text, errors, status lines, model download progress, per-channel input
// levels and every finished segment (finalizedMessageData, one messageFinalized signal
// per record).
//
// Thread rules: a main-thread QObject; every published field changes on the main thread.
// Start, restart and teardown bodies run in call order on its audio queue
// ("com.murmelot.audio"). bindMultiChannelCallbacks() and clearLiveText() may be called
// from any thread; the plug-in audio ingress calls bindMultiChannelCallbacks() and then
// multiChannelRecognizer().appendExternalPCM() on its own thread.
class SpeechRecognizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(QString recognizedText READ recognizedText NOTIFY recognizedTextChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<QString> finalizedText READ finalizedText NOTIFY finalizedTextChanged)
    Q_PROPERTY(
        bool isOfflineMode READ isOfflineMode WRITE setOfflineMode NOTIFY isOfflineModeChanged)
    Q_PROPERTY(bool supportsOffline READ supportsOffline NOTIFY supportsOfflineChanged)
    Q_PROPERTY(bool isUsingMultiChannelMode READ isUsingMultiChannelMode NOTIFY
                   isUsingMultiChannelModeChanged)
    Q_PROPERTY(std::optional<QString> whisperStatusLine READ whisperStatusLine NOTIFY
                   whisperStatusLineChanged)
    Q_PROPERTY(std::optional<ModelDownloadProgress> modelDownloadProgress READ modelDownloadProgress
                   NOTIFY modelDownloadProgressChanged)
    Q_PROPERTY(UuidHash<float> sidebarChannelInputLevels READ sidebarChannelInputLevels NOTIFY
                   sidebarChannelInputLevelsChanged)

public:
    struct Dependencies {
        Clock* clock = nullptr;  // Clock::system() when absent
        // Authorisation and the single path's locales. Required.
        std::shared_ptr<SpeechService> speechService;
        // Its hardware is required: every capture, single or per channel, opens on it.
        ChannelRecognizer::Environment channelEnvironment;
        // The hotwords of every platform request (for example recognitionHotwords() on
        // the settings store); none when empty.
        std::function<QStringList()> contextualStrings;
    };

    static constexpr double kAutoSegmentInterval = 0.7;  // seconds
    static constexpr int kMaxListeningPollAttempt = 34;

    // Stops the process when a required collaborator is missing: the composition root
    // chooses the platform services, this class never opens one of its own.
    explicit SpeechRecognizer(Dependencies dependencies, QObject* parent = nullptr);
    ~SpeechRecognizer() override;

    // The wiring of the first window, once: the managers (which outlive this object) and
    // the settings (held weakly).
    void setManagers(AutomationManager* automationManager, ChannelManager* channelManager,
                     KeywordManager* keywordManager, LanguageManager* languageManager,
                     TranslationManager* translationManager, RecognitionSettings* settings);
    void setPlatformPathFactory(PlatformRecognitionPathFactory factory);
    void setSingleChannelPath(std::unique_ptr<SingleChannelRecognitionPath> path);

    bool isListening() const { return m_isListening; }
    QString recognizedText() const { return m_recognizedText; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    std::optional<QString> finalizedText() const { return m_finalizedText; }
    bool isOfflineMode() const { return m_isOfflineMode; }
    void setOfflineMode(bool offline);
    bool supportsOffline() const { return m_supportsOffline; }
    bool isUsingMultiChannelMode() const { return m_isUsingMultiChannelMode; }
    std::optional<QString> whisperStatusLine() const { return m_whisperStatusLine; }
    std::optional<ModelDownloadProgress> modelDownloadProgress() const {
        return m_modelDownloadProgress;
    }
    UuidHash<float> sidebarChannelInputLevels() const { return m_sidebarChannelInputLevels; }
    // The wired managers (main thread); null before setManagers() or once gone.
    AutomationManager* automationManager() const;
    ChannelManager* channelManager() const;
    // The single path's locale; none when the platform cannot recognise it.
    std::optional<QString> recognizerLocale() const { return m_recognizerLocale; }

    // The finalized-record outlet: finalizedMessageData and messageFinalized.
    MessageDataPublisher& finalizedMessageData() { return m_publisher; }
    MultiChannelSpeechRecognizer& multiChannelRecognizer() { return *m_multi; }
    SerialQueue& audioQueue() const { return *m_audioQueue; }

    void updateRecognizer(const std::optional<QUuid>& channelId);
    void refreshOfflineSupport();
    void startListening();
    void stopListening();
    void clearLiveText();
    // Turns the live text into a finished record; with `restartAfter`, the single path
    // then begins a new task.
    void finalizeCurrentSegment(bool restartAfter);
    void bindMultiChannelCallbacks();

    // For the single-channel path (main thread).
    void setLiveText(const QString& text);
    void setErrorMessage(const std::optional<QString>& message);
    void setListening(bool listening);

signals:
    void isListeningChanged();
    void recognizedTextChanged();
    void errorMessageChanged();
    void finalizedTextChanged();
    void isOfflineModeChanged();
    void supportsOfflineChanged();
    void isUsingMultiChannelModeChanged();
    void whisperStatusLineChanged();
    void modelDownloadProgressChanged();
    void sidebarChannelInputLevelsChanged();

private:
    struct Managers {
        QPointer<AutomationManager> automation;
        QPointer<ChannelManager> channels;
        QPointer<KeywordManager> keywords;
        QPointer<LanguageManager> languages;
        QPointer<TranslationManager> translation;
        QPointer<RecognitionSettings> settings;
    };
    Managers managers() const;

    void applyAuthorizationStatus(SpeechAuthorizationStatus status);
    void showAuthorizationError(const QString& message);
    void requestAuthorization();

    // Audio queue.
    void startRecognition();
    void startMultiChannel();
    void tearDownRecognition();

    // Main thread.
    void waitForMultiChannelListening(int attempt);
    void checkMultiChannelHealth();
    void handleMultiChannelFinal(const MessageData& record);
    void handleMultiChannelLivePartial(const QUuid& channelId, const QString& text);
    void handleMultiChannelError(const QString& text);
    void handleMultiChannelErrorCleared(const QString& text);
    void handleMultiChannelStatus(const QString& text);
    void applyModelDownloadProgress(const ModelDownloadProgress& progress);
    void clearModelDownloadProgress();
    void setRecognizedText(const QString& text);
    void setUsingMultiChannelMode(bool value);
    void setWhisperStatusLine(const std::optional<QString>& line);

    Clock& m_clock;
    std::shared_ptr<SpeechService> m_speechService;

    mutable std::mutex m_managersMutex;  // guards m_managers and m_bound
    Managers m_managers;
    std::shared_ptr<const MultiChannelBinding> m_bound;

    std::mutex m_startThrottleLock;  // guards m_lastStartListeningAtUptime
    double m_lastStartListeningAtUptime = 0;

    std::unique_ptr<SingleChannelRecognitionPath> m_singlePath;  // replaced on the audio queue
    bool m_multiChannelStartedOnQueue = false;                   // audio queue

    // Main thread.
    bool m_isListening = false;
    bool m_isStarting = false;  // from startListening() until the start has reported
    QString m_recognizedText;
    std::optional<QString> m_errorMessage;
    // What raised m_errorMessage when a decision depends on it (authorisation); reset by
    // every other message.
    std::optional<MurmelotError> m_errorCause;
    std::optional<QString> m_finalizedText;
    bool m_isOfflineMode = false;
    bool m_supportsOffline = false;
    std::optional<QString> m_recognizerLocale;
    bool m_isUsingMultiChannelMode = false;
    std::optional<QString> m_whisperStatusLine;
    std::optional<ModelDownloadProgress> m_modelDownloadProgress;
    UuidHash<float> m_sidebarChannelInputLevels;
    QString m_lastRecognizedText;
    UuidHash<QString> m_lastMultiChannelFinalNormalizedByChannel;
    std::unique_ptr<Timer> m_silenceTimer;
    std::unique_ptr<Timer> m_listeningPollTimer;
    std::unique_ptr<Timer> m_healthCheckTimer;
    MessageDataPublisher m_publisher;

    // Declared last: destroyed first, so no queued start or teardown outlives the state
    // above, and the multi-channel recogniser stops before the queue that drives it.
    std::unique_ptr<MultiChannelSpeechRecognizer> m_multi;
    std::unique_ptr<SerialQueue> m_audioQueue;
};
