/*
 * Turns Start and Stop into recognition runs and publishes what they produce as Qt signals. A
 * start is accepted on the main thread, then runs on the serial audio queue, which takes the
 * multi-channel recogniser if channels exist at that moment and the single path otherwise.
 * Results, errors and status texts hop back to the main thread, where the live text is overwritten
 * until a segment finishes, becomes a published record and the live text is emptied. The managers
 * are shared between threads through a mutex and used as copies; setManagers() has to come before
 * the first start, because without a channel manager a start takes the single path.
 */
#include "recognition/speech_recognizer.h"

#include <algorithm>
#include <chrono>

#include "automation/automation_manager.h"
#include "engines/download_progress_hub.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/speech_service.h"
#include "platform/uuid_text.h"
#include "recognition/finished_segment_road.h"
#include "recognition/multi_channel_platform_speech_coordinator.h"
#include "recognition/recognition_settings.h"
#include "recognition/single_channel_platform_recognition.h"
#include "recognition/single_channel_recognition_path.h"
#include "recognition/translation_manager.h"

using namespace std::chrono_literals;

namespace {

// The text shown from the start of a run until handleMultiChannelStatus() brings a newer one.
// `channels` counts the defined channels, not the capturing ones: with three channels and one
// missing device it still reads 3.
QString statusLineFor(MultiChannelEngineKind engine, int channels) {
    switch (engine) {
        case MultiChannelEngineKind::whisper:
            return QStringLiteral("Whisper：已启动 ") + QString::number(channels) +
                   QStringLiteral(
                       " 路（滑窗流式 partial + VAD 结案写入）；首轮后此处显示 RMS/转写提示。");
        case MultiChannelEngineKind::appleSystem:
            return QStringLiteral("系统识别：") + QString::number(channels) +
                   QStringLiteral(" 路采集，能量高者优先；底部显示切换与实时字。");
        case MultiChannelEngineKind::funasr:
        case MultiChannelEngineKind::senseVoice:
        case MultiChannelEngineKind::qwen:
            break;
    }
    return QString(QLatin1String(""));
}

// Used both to show an error and to recognise it again when it is withdrawn.
// handleMultiChannelErrorCleared() compares whole strings, so a prefix changed in only one place
// would leave withdrawn errors on screen.
QString multiChannelErrorText(const QString& text) {
    return QStringLiteral("多通道识别失败：") + text;
}

}  // namespace

SpeechRecognizer::SpeechRecognizer(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_clock(dependencies.clock ? *dependencies.clock : Clock::system()),
      m_speechService(dependencies.speechService),
      m_multi(std::make_unique<MultiChannelSpeechRecognizer>(dependencies.channelEnvironment)),
      m_audioQueue(std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.audio"))) {
    if (!m_speechService || !dependencies.channelEnvironment.hardware)
        qFatal("SpeechRecognizer: speech service and audio hardware must be handed in");
    m_recognizerLocale = LanguageManager::kDefaultRecognitionLocale;
    if (!m_speechService ||
        !m_speechService->supportsLocale(LanguageManager::kDefaultRecognitionLocale))
        m_recognizerLocale.reset();
    // Reads m_recognizerLocale, so it comes after the default locale has been accepted or dropped.
    refreshOfflineSupport();
    requestAuthorization();

    // The platform recogniser's paths by default: the default input while no channel
    // exists, the multi-channel coordinator for the platform engine.
    AudioHardware* hardware = dependencies.channelEnvironment.hardware;
    // The coordinator is made on the registry queue: it reads the global locale from the
    // multi-channel recogniser's copy, which owns (and so outlives) it.
    PlatformSpeechDependencies platform{
        m_speechService, hardware, &m_clock, dependencies.contextualStrings,
        [multi = m_multi.get()] { return multi->globalRecognitionLocale(); }};
    m_singlePath = std::make_unique<SingleChannelPlatformRecognition>(platform);
    // `platform` is passed to both paths as the same bundle, so the single and the multi-channel
    // path work with the same service, hardware, clock and hotwords.
    m_multi->setPlatformPathFactory(MultiChannelPlatformSpeechCoordinator::factory(platform));

    // The levels are copied before the signal goes out, so a slot that reads the property sees the
    // values the signal announces.
    connect(m_multi.get(), &MultiChannelSpeechRecognizer::sidebarInputLevelsChanged, this, [this] {
        m_sidebarChannelInputLevels = m_multi->sidebarInputLevels();
        emit sidebarChannelInputLevelsChanged();
    });

    // Tied to this object: it ends when the recogniser is destroyed.
    subscribeDownloadProgress(
        this,
        [this](const ModelDownloadProgress& progress) { applyModelDownloadProgress(progress); },
        [this] { clearModelDownloadProgress(); });
}

SpeechRecognizer::~SpeechRecognizer() {
    // Queued starts and teardowns finish first; then the recognisers stop.
    m_audioQueue.reset();
    // The callbacks in the binding hold a plain `this`, so the recogniser goes here, while the
    // members they use still exist.
    m_multi.reset();
}

void SpeechRecognizer::setManagers(AutomationManager* automationManager,
                                   ChannelManager* channelManager, KeywordManager* keywordManager,
                                   LanguageManager* languageManager,
                                   TranslationManager* translationManager,
                                   RecognitionSettings* settings) {
    {
        // The set is swapped as a whole, so managers() cannot return a mix of old and new. The
        // block ends before trackLanguageManager(), which therefore runs without the lock. An
        // existing binding is left alone: the next bindMultiChannelCallbacks() sees the different
        // managers and makes a new one.
        std::lock_guard lock(m_managersMutex);
        m_managers = Managers{automationManager, channelManager,     keywordManager,
                              languageManager,   translationManager, settings};
    }
    m_multi->trackLanguageManager(languageManager);
}

void SpeechRecognizer::setPlatformPathFactory(PlatformRecognitionPathFactory factory) {
    m_multi->setPlatformPathFactory(std::move(factory));
}

void SpeechRecognizer::setSingleChannelPath(std::unique_ptr<SingleChannelRecognitionPath> path) {
    // Waits for its turn on the audio queue, so the path is not exchanged in the middle of a
    // start, restart or teardown, and the new one is in place when this returns.
    m_audioQueue->sync([&] { m_singlePath = std::move(path); });
}

// Returns a copy, so callers talk to the managers without holding the lock. Each QPointer turns
// null when its manager is destroyed, which is why callers test every pointer they use.
SpeechRecognizer::Managers SpeechRecognizer::managers() const {
    std::lock_guard lock(m_managersMutex);
    return m_managers;
}

AutomationManager* SpeechRecognizer::automationManager() const {
    return managers().automation.data();
}

ChannelManager* SpeechRecognizer::channelManager() const {
    return managers().channels.data();
}

// --- Authorisation and the single path's recogniser ---

void SpeechRecognizer::applyAuthorizationStatus(SpeechAuthorizationStatus status) {
    switch (status) {
        case SpeechAuthorizationStatus::notDetermined:
            showAuthorizationError(QStringLiteral("语音识别权限未确定"));
            return;
        case SpeechAuthorizationStatus::denied:
            showAuthorizationError(QStringLiteral("语音识别权限被拒绝，请在系统设置中允许访问"));
            return;
        case SpeechAuthorizationStatus::restricted:
            showAuthorizationError(QStringLiteral("语音识别功能受限"));
            return;
        case SpeechAuthorizationStatus::authorized:
            // Clears only what authorisation itself reported: the answer can come after a
            // start has already failed for another reason, which must stay visible.
            if (m_errorCause &&
                SpeechServiceError::is(*m_errorCause, SpeechServiceError::notAuthorized))
                setErrorMessage(std::nullopt);
            return;
    }
    // Reached only by a value outside the four cases above, since each of them returns.
    showAuthorizationError(QStringLiteral("未知的权限状态"));
}

void SpeechRecognizer::showAuthorizationError(const QString& message) {
    setErrorMessage(message);
    // Has to follow setErrorMessage(), which resets the cause. In the other order the cause would
    // be lost, and a later grant of permission could not clear this message.
    m_errorCause = SpeechServiceError::make(SpeechServiceError::notAuthorized, message);
}

void SpeechRecognizer::requestAuthorization() {
    if (!m_speechService)
        return;
    // The service may answer after this object is gone, so the callback holds a QPointer and not
    // `this`.
    QPointer<SpeechRecognizer> guard(this);
    m_speechService->requestAuthorization([guard](SpeechAuthorizationStatus status) {
        // The answer comes on a worker thread; the guard is only looked at on the main thread.
        MainThread::post([guard, status] {
            if (guard)
                guard->applyAuthorizationStatus(status);
        });
    });
}

// Picks the single path's locale: the channel's own, else the global one, else the default. An
// unknown channel id counts as no channel.
void SpeechRecognizer::updateRecognizer(const std::optional<QUuid>& channelId) {
    const Managers m = managers();
    QString locale;
    std::optional<Channel> channel;
    if (channelId && m.channels)
        channel = m.channels->channel(*channelId);
    if (channel && channel->recognitionLocale)
        locale = *channel->recognitionLocale;
    else if (m.languages)
        locale = m.languages->globalRecognitionLocale();
    else
        locale = LanguageManager::kDefaultRecognitionLocale;
    // An unsupported locale is not replaced by the next choice. If the channel asks for one the
    // service lacks, the locale is empty even when the global one would work.
    if (m_speechService && m_speechService->supportsLocale(locale))
        m_recognizerLocale = locale;
    else
        m_recognizerLocale.reset();
    refreshOfflineSupport();
}

void SpeechRecognizer::refreshOfflineSupport() {
    // Without a locale there is nothing to ask the service about, and offline counts as
    // unsupported.
    const bool supports = m_recognizerLocale && m_speechService &&
                          m_speechService->supportsOnDeviceRecognition(*m_recognizerLocale);
    if (supports != m_supportsOffline) {
        m_supportsOffline = supports;
        emit supportsOfflineChanged();
    }
    // Runs at every refresh without support, not only when support is lost, so an offline mode
    // switched on in between is switched off as well.
    if (!supports)
        setOfflineMode(false);
}

void SpeechRecognizer::setOfflineMode(bool offline) {
    if (offline == m_isOfflineMode)
        return;
    m_isOfflineMode = offline;
    emit isOfflineModeChanged();
}

// --- Start and stop ---

void SpeechRecognizer::startListening() {
    // A start under way or a multi-channel run that is not listening yet counts as running.
    if (m_isListening || m_isStarting || m_isUsingMultiChannelMode)
        return;
    if (m_speechService &&
        m_speechService->authorizationStatus() == SpeechAuthorizationStatus::authorized) {
        const Managers m = managers();
        // Done before the start is queued, so the queued start finds the locale of the channel
        // that is active now.
        updateRecognizer(m.channels ? m.channels->activeChannelId() : std::nullopt);
        // Set before the work is queued: m_isListening changes only once the start has reported,
        // and a second Start in that gap would queue a second run.
        m_isStarting = true;
        m_audioQueue->async([this] {
            startRecognition();
            // After every main-thread report of the start: from here on its outcome
            // (listening, multi-channel mode or an error) is what guards the next Start.
            MainThread::post(this, [this] { m_isStarting = false; });
        });
        return;
    }
    // This start is given up, not postponed. When permission arrives, applyAuthorizationStatus()
    // only removes the message, and the user has to press Start again.
    showAuthorizationError(QStringLiteral("需要语音识别权限"));
    requestAuthorization();
}

void SpeechRecognizer::startRecognition() {
    const Managers m = managers();
    // The channels are looked at when the queue reaches this start, not when Start was pressed, so
    // one added or removed in between still counts.
    if (m.channels && !m.channels->channels().isEmpty()) {
        startMultiChannel();
        return;
    }
    if (m_singlePath) {
        m_singlePath->start(*this);
        return;
    }
    Console::line(QStringLiteral("❌ 单通道识别不可用：没有平台识别路径"));
}

void SpeechRecognizer::startMultiChannel() {
    const Managers m = managers();
    // Counted anew, because the channels belong to another thread and the last one may have gone
    // since startRecognition() looked.
    const int count = m.channels ? int(m.channels->channels().size()) : 0;
    if (count == 0) {
        MainThread::post(this, [this] {
            setErrorMessage(QStringLiteral("没有可用通道，无法启动多通道识别"));
            setListening(false);
        });
        return;
    }
    // Bound before any channel starts, so the first result or error already has somewhere to go.
    // Stopping first then lets the start begin with no channel left from an earlier run.
    bindMultiChannelCallbacks();
    m_multi->stopAllChannels();
    m_multi->startAllChannels();
    // Tells tearDownRecognition(), on this same queue, that there are channels to stop.
    m_multiChannelStartedOnQueue = true;
    const QString status = statusLineFor(m_multi->recognitionEngine(), count);

    MainThread::post(this, [this, status] {
        // Comes before the poll and the health check below, since both return at once while this
        // mode is off.
        setUsingMultiChannelMode(true);
        setListening(false);
        setErrorMessage(std::nullopt);
        setRecognizedText(QString());
        m_lastRecognizedText.clear();
        // An entry left from the previous run would swallow the first live text of this one if the
        // channel began with the same words.
        m_lastMultiChannelFinalNormalizedByChannel.clear();
        setWhisperStatusLine(status);
        waitForMultiChannelListening(0);
        m_healthCheckTimer = m_clock.singleShot(1s, this, [this] { checkMultiChannelHealth(); });
    });
    Console::line(QStringLiteral("✅ 已启动多通道并发识别，通道数: ") + QString::number(count));
}

// Polls until one channel captures, then reports listening. Attempt n runs about n × 50 ms after
// the first: attempt 34 still schedules another, attempt 35 looks once more at about 1.75 s and
// gives up. Giving up reports nothing; failure is decided by checkMultiChannelHealth(), which
// falls inside this window at 1 s.
void SpeechRecognizer::waitForMultiChannelListening(int attempt) {
    if (!m_isUsingMultiChannelMode)
        return;
    if (m_multi->activeChannelCount() >= 1) {
        setListening(true);
        return;
    }
    if (attempt > kMaxListeningPollAttempt)
        return;
    m_listeningPollTimer = m_clock.singleShot(
        50ms, this, [this, attempt] { waitForMultiChannelListening(attempt + 1); });
}

void SpeechRecognizer::checkMultiChannelHealth() {
    if (!m_isUsingMultiChannelMode)
        return;
    const Managers m = managers();
    const int n = m_multi->activeChannelCount();
    const QList<Channel> channels = m.channels ? m.channels->channels() : QList<Channel>();
    const int total = int(channels.size());
    // LAN channels capture nothing here (their text comes over the network) and plug-in
    // channels wait for the plug-in's audio: a start of only those has nothing to fail.
    const bool nothingToCapture =
        std::all_of(channels.cbegin(), channels.cend(), [](const Channel& channel) {
            return channel.wendrelEnabled.value_or(false) ||
                   MultiChannelSpeechRecognizer::isLanChannel(channel);
        });
    // One capturing channel is enough: 1 of 3 passes, while 0 of 3 passes only if all three are
    // LAN or plug-in channels. std::all_of is also true for an empty list, so removing the last
    // channel during the first second is no failure. Listening is set here because the poll cannot
    // report it when nothing captures.
    if (n >= 1 || nothingToCapture) {
        setListening(true);
        Console::line(
            QStringLiteral("✅ 多通道识别健康检查通过：%1/%2 通道在监听").arg(n).arg(total));
        return;
    }
    m_multi->stopAllChannels();
    m_listeningPollTimer.reset();
    // Both this mode and the listening state have to be off again, or startListening() would
    // refuse the next attempt.
    setUsingMultiChannelMode(false);
    setListening(false);
    setWhisperStatusLine(std::nullopt);
    setErrorMessage(
        QStringLiteral("多通道识别启动失败：没有任何通道成功开始采集。请检查每个通道的设备、输入通"
                       "道和麦克风权限。"));
    Console::line(QStringLiteral("❌ 多通道识别健康检查失败：0/%1 通道在监听").arg(total));
}

void SpeechRecognizer::bindMultiChannelCallbacks() {
    // Held to the end, so two threads arriving together cannot both find the binding outdated and
    // each publish one.
    std::lock_guard lock(m_managersMutex);
    if (!m_managers.channels)
        return;
    const MultiChannelEngineKind engine = m_managers.settings
                                              ? m_managers.settings->multiChannelEngine()
                                              : MultiChannelEngineKind::whisper;
    // The bundle is made once per set of managers and engine; later calls (one per block
    // of plug-in audio) find it current and publish nothing.
    if (m_bound && m_bound->engine == engine && m_bound->channelManager == m_managers.channels &&
        m_bound->automationManager == m_managers.automation &&
        m_bound->keywordManager == m_managers.keywords &&
        m_bound->languageManager == m_managers.languages &&
        m_bound->translationManager == m_managers.translation)
        return;
    // Filled completely before it is shared, and const from then on. A changed manager or engine
    // leads to a new bundle, so threads still using the old one see no half-made change.
    auto binding = std::make_shared<MultiChannelBinding>();
    binding->channelManager = m_managers.channels;
    binding->automationManager = m_managers.automation;
    binding->keywordManager = m_managers.keywords;
    binding->languageManager = m_managers.languages;
    binding->translationManager = m_managers.translation;
    binding->engine = engine;
    // Each hops to the main thread; Qt drops the hop once this object is gone.
    binding->onMessageFinalized = [this](const MessageData& record) {
        MainThread::post(this, [this, record] { handleMultiChannelFinal(record); });
    };
    binding->onError = [this](const QString& text) {
        MainThread::post(this, [this, text] { handleMultiChannelError(text); });
    };
    binding->onErrorCleared = [this](const QString& text) {
        MainThread::post(this, [this, text] { handleMultiChannelErrorCleared(text); });
    };
    binding->onWhisperStatus = [this](const QString& text) {
        MainThread::post(this, [this, text] { handleMultiChannelStatus(text); });
    };
    binding->onPlatformLivePartial = [this](const QUuid& channelId, const QString& text) {
        MainThread::post(
            this, [this, channelId, text] { handleMultiChannelLivePartial(channelId, text); });
    };
    // Live text of both kinds takes the same way, through handleMultiChannelLivePartial().
    binding->onWhisperLivePartial = binding->onPlatformLivePartial;
    m_bound = binding;
    // Runs with m_managersMutex held, which keeps m_bound and the recogniser's binding in step.
    // std::mutex is not recursive, so nothing bind() calls directly may come back to managers() on
    // this thread.
    m_multi->bind(binding);
}

void SpeechRecognizer::stopListening() {
    {
        std::lock_guard lock(m_startThrottleLock);
        m_lastStartListeningAtUptime = 0;
    }
    m_silenceTimer.reset();
    // The segment ends here: nothing the running task still says may bring its text back.
    if (m_singlePath)
        m_singlePath->endSegment();
    // Finished here, on the main thread, before the teardown is queued, because the teardown
    // empties the live text. No restart is asked for, as the task is about to be cancelled. In
    // multi-channel mode this also saves the text still on screen.
    if (!m_recognizedText.isEmpty())
        finalizeCurrentSegment(false);
    m_audioQueue->async([this] { tearDownRecognition(); });
}

// Runs after the starts queued before it. The single path is torn down in multi-channel runs too,
// so its tearDown() has to cope with never having been started.
void SpeechRecognizer::tearDownRecognition() {
    if (m_singlePath)
        m_singlePath->tearDown(*this);
    if (m_multiChannelStartedOnQueue) {
        m_multiChannelStartedOnQueue = false;
        m_multi->stopAllChannels();
        MainThread::post(this, [this] {
            // With the mode off, a poll or health check that still fires returns without touching
            // the state.
            setUsingMultiChannelMode(false);
            setWhisperStatusLine(std::nullopt);
        });
    }
    MainThread::post(this, [this] {
        // The timers were made on the main thread and are dropped there, not on the audio queue.
        m_listeningPollTimer.reset();
        m_healthCheckTimer.reset();
        setListening(false);
        setRecognizedText(QString());
        m_lastRecognizedText.clear();
        setWhisperStatusLine(std::nullopt);
        m_lastMultiChannelFinalNormalizedByChannel.clear();
    });
}

void SpeechRecognizer::clearLiveText() {
    MainThread::post(this, [this] {
        setRecognizedText(QString());
        m_lastRecognizedText.clear();
    });
}

// --- Finished segments ---

void SpeechRecognizer::finalizeCurrentSegment(bool restartAfter) {
    // A copy, because the callback below empties m_recognizedText while the text is still needed.
    const QString text = m_recognizedText;
    // Leaves before the restart as well: without live text the running task goes on, even when
    // `restartAfter` is true.
    if (text.isEmpty())
        return;
    const Managers m = managers();
    const std::optional<QUuid> channelId =
        m.channels ? m.channels->activeChannelId() : std::optional<QUuid>();
    const FinishedSegmentRoad road(
        {m.automation, m.keywords, m.channels, m.languages, m.translation},
        FinishedSegmentRoad::Profile::singleChannel());
    // The callback holds `text` by reference, so it may run only while this function does. The
    // live text is emptied in here and nowhere else in this function, so it stays until a record
    // has been made.
    road.finish(text, channelId, [this, &text](const MessageData& record) {
        m_finalizedText = text;
        emit finalizedTextChanged();
        m_publisher.publish(record);
        setRecognizedText(QString());
        m_lastRecognizedText.clear();
    });
    if (restartAfter) {
        // Queued so that it keeps its place among starts and teardowns. The path is tested inside
        // the task, since it can be replaced until then.
        m_audioQueue->async([this] {
            if (m_singlePath)
                m_singlePath->restart(*this);
        });
    }
}

void SpeechRecognizer::handleMultiChannelFinal(const MessageData& record) {
    if (record.channelId) {
        // Kept per channel so that handleMultiChannelLivePartial() can tell late live text from
        // new speech. Only the comparison uses the trimmed form; the record is published as it
        // came.
        const QString trimmed = record.text.trimmed();
        if (trimmed.isEmpty())
            m_lastMultiChannelFinalNormalizedByChannel.remove(*record.channelId);
        else
            m_lastMultiChannelFinalNormalizedByChannel.insert(*record.channelId, trimmed);
    }
    m_finalizedText = record.text;
    emit finalizedTextChanged();
    m_publisher.publish(record);
    setRecognizedText(QString());
    m_lastRecognizedText.clear();
}

void SpeechRecognizer::handleMultiChannelLivePartial(const QUuid& channelId, const QString& text) {
    const QString trimmed = text.trimmed();
    const QString last = m_lastMultiChannelFinalNormalizedByChannel.value(channelId);
    if (!last.isEmpty()) {
        // After a final "good day ", a late "good day" is dropped and the entry stays, so repeats
        // are dropped too. The first different text removes the entry, and from then on "good day"
        // is shown again if it is spoken anew. Leaving here also keeps late text from changing the
        // active channel.
        if (trimmed == last)
            return;  // the channel's finished segment arriving late as live text
        m_lastMultiChannelFinalNormalizedByChannel.remove(channelId);
    }
    const Managers m = managers();
    // finalizeCurrentSegment() asks for the active channel, so text cut off by Stop is filed under
    // the channel that spoke last.
    if (m.channels)
        m.channels->setActiveChannelId(channelId);
    setRecognizedText(text);
    // Empty live text still clears the display above but has nothing to check.
    if (!text.isEmpty() && m.automation)
        m.automation->checkRecognizedText(text, channelId, false);
}

void SpeechRecognizer::handleMultiChannelError(const QString& text) {
    setErrorMessage(multiChannelErrorText(text));
}

void SpeechRecognizer::handleMultiChannelErrorCleared(const QString& text) {
    // Only the withdrawn message goes; a later one stays on screen.
    if (m_errorMessage == multiChannelErrorText(text))
        setErrorMessage(std::nullopt);
}

void SpeechRecognizer::handleMultiChannelStatus(const QString& text) {
    // While a model downloads, its progress takes the place of the status line. A status arriving
    // then is dropped, not kept for later.
    if (!m_modelDownloadProgress)
        setWhisperStatusLine(text);
}

void SpeechRecognizer::applyModelDownloadProgress(const ModelDownloadProgress& progress) {
    // A completed download is treated like a cleared one, so readers see no progress value in the
    // completed phase.
    if (progress.phase == ModelDownloadProgress::Phase::completed) {
        clearModelDownloadProgress();
        return;
    }
    m_modelDownloadProgress = progress;
    emit modelDownloadProgressChanged();
    setWhisperStatusLine(std::nullopt);
}

void SpeechRecognizer::clearModelDownloadProgress() {
    if (!m_modelDownloadProgress)
        return;
    // The status line removed by the download is not brought back; it returns with the next status
    // text.
    m_modelDownloadProgress.reset();
    emit modelDownloadProgressChanged();
}

// --- Published setters (main thread) ---

void SpeechRecognizer::setLiveText(const QString& text) {
    setRecognizedText(text);
    m_lastRecognizedText = text;
}

// The value is stored before the signal, so slots read the new text, and an unchanged text sends
// no signal. The setters below follow the same pattern.
void SpeechRecognizer::setRecognizedText(const QString& text) {
    if (text == m_recognizedText)
        return;
    m_recognizedText = text;
    emit recognizedTextChanged();
}

void SpeechRecognizer::setErrorMessage(const std::optional<QString>& message) {
    // Comes before the comparison on purpose: when another source reports the very same text, the
    // message stops belonging to authorisation, and a later grant no longer clears it.
    m_errorCause.reset();
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

// The poll and the health check may both report the same run as listening; the comparison turns
// that into one signal.
void SpeechRecognizer::setListening(bool listening) {
    if (listening == m_isListening)
        return;
    m_isListening = listening;
    emit isListeningChanged();
}

// More than a display flag: startListening() refuses a new start while it is set, and the poll and
// the health check stop working once it is cleared.
void SpeechRecognizer::setUsingMultiChannelMode(bool value) {
    if (value == m_isUsingMultiChannelMode)
        return;
    m_isUsingMultiChannelMode = value;
    emit isUsingMultiChannelModeChanged();
}

void SpeechRecognizer::setWhisperStatusLine(const std::optional<QString>& line) {
    if (line == m_whisperStatusLine)
        return;
    m_whisperStatusLine = line;
    emit whisperStatusLineChanged();
}
