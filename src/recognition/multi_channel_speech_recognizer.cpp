/*
 * Runs speech recognition for many channels at once and brings finished texts, partial texts and
 * input levels back to the main thread. Starts, audio blocks and stops are queued on one serial
 * queue, so they apply in the order requested and the registry of running recognisers needs no
 * lock. After a change the queue posts a copy of the registry to the main thread, which reads only
 * that mirror. A stop raises an epoch number, and a mirror or level stamped with an older number
 * is discarded on arrival. Managers and callbacks come from an immutable binding that can be
 * swapped while channels run.
 */
#include "recognition/multi_channel_speech_recognizer.h"

#include <QLoggingCategory>
#include <QPointer>
#include <cmath>

#include "automation/automation_manager.h"
#include "engines/sherpa_onnx_websocket_engine.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/log_categories.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/uuid_text.h"
#include "recognition/finished_segment_road.h"
#include "recognition/noise_gate.h"
#include "recognition/translation_manager.h"

namespace {

// A missing UID means the default input device, so it is not a LAN device. The prefix match is
// case-sensitive.
bool isLanDevice(const std::optional<QString>& uid) {
    return uid && (uid->startsWith(QLatin1String("lan-source:")) ||
                   uid->startsWith(QLatin1String("lan-network:")));
}

void logLanSkip(MultiChannelEngineKind engine, const Channel& channel) {
    qCInfo(lcWhisper).noquote() << QStringLiteral("LAN 频道跳过 CoreAudio(%1): 逻辑通道=%2")
                                       .arg(multiChannelEngineTitle(engine), channel.displayName());
}

}  // namespace

// The plug-in flag wins over the device: a channel with the flag set and a "lan-source:" UID is
// not a LAN channel. An unset flag counts as false.
bool MultiChannelSpeechRecognizer::isLanChannel(const Channel& channel) {
    return !channel.wendrelEnabled.value_or(false) && isLanDevice(channel.audioDeviceUID);
}

// The binding starts as an empty bundle rather than null, and bind() refuses null, so the other
// methods dereference binding() without a check.
MultiChannelSpeechRecognizer::MultiChannelSpeechRecognizer(
    ChannelRecognizer::Environment environment, QObject* parent)
    : QObject(parent),
      m_environment(std::move(environment)),
      m_registryQueue(
          std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.channel.registry"))),
      m_binding(std::make_shared<const MultiChannelBinding>()) {}

// Queued operations hold a bare `this`, so the teardown runs as a synchronous step of the same
// queue: it starts after the operations queued earlier have finished, and the members are still
// alive for them.
MultiChannelSpeechRecognizer::~MultiChannelSpeechRecognizer() {
    m_registryQueue->sync([this] {
        if (m_platformPath)
            m_platformPath->stop();
        m_platformPath.reset();
        for (const auto& recognizer : std::as_const(m_recognizers))
            recognizer->stop();
        m_recognizers.clear();
    });
    m_registryQueue.reset();
}

void MultiChannelSpeechRecognizer::bind(std::shared_ptr<const MultiChannelBinding> binding) {
    if (!binding)
        return;
    std::lock_guard lock(m_bindingMutex);
    m_binding = std::move(binding);
}

// Hands out shared ownership, so an operation that holds the bundle keeps it alive and unchanged
// even when bind() replaces it halfway through.
std::shared_ptr<const MultiChannelBinding> MultiChannelSpeechRecognizer::binding() const {
    std::lock_guard lock(m_bindingMutex);
    return m_binding;
}

MultiChannelEngineKind MultiChannelSpeechRecognizer::recognitionEngine() const {
    return binding()->engine;
}

void MultiChannelSpeechRecognizer::setPlatformPathFactory(PlatformRecognitionPathFactory factory) {
    std::lock_guard lock(m_bindingMutex);
    m_platformPathFactory = std::move(factory);
}

void MultiChannelSpeechRecognizer::trackLanguageManager(LanguageManager* manager) {
    if (!manager)
        return;
    // The locale getter is called with the mutex held. The mutex is not recursive, so that getter
    // must not lead back into binding() or globalRecognitionLocale().
    const auto update = [this, manager] {
        std::lock_guard lock(m_bindingMutex);
        m_globalRecognitionLocale = manager->globalRecognitionLocale();
    };
    // The signal reports later changes only, so the present value is copied first.
    update();
    connect(manager, &LanguageManager::globalRecognitionLocaleChanged, this, update);
}

QString MultiChannelSpeechRecognizer::globalRecognitionLocale() const {
    std::lock_guard lock(m_bindingMutex);
    return m_globalRecognitionLocale.isEmpty() ? LanguageManager::kDefaultRecognitionLocale
                                               : m_globalRecognitionLocale;
}

// --- Registry operations: queued in call order, run on the registry queue. ---

void MultiChannelSpeechRecognizer::startAllChannels() {
    m_registryQueue->async([this] { startAllOnRegistry(); });
}

void MultiChannelSpeechRecognizer::startPlatformCoordinator(const QList<Channel>& channels) {
    m_registryQueue->async([this, channels] { startPlatformOnRegistry(channels); });
}

void MultiChannelSpeechRecognizer::startChannel(const QUuid& channelId,
                                                MultiChannelEngineKind engine, bool external) {
    m_registryQueue->async([this, channelId, engine, external] {
        startChannelOnRegistry(channelId, engine, external);
    });
}

void MultiChannelSpeechRecognizer::appendExternalPCM(const QUuid& channelId,
                                                     std::vector<float> samples,
                                                     double sampleRate) {
    // appendOnRegistry() divides by the number of samples, so an empty block must not reach it.
    if (samples.empty())
        return;
    // The lambda is mutable so that the block can be moved on to the recogniser instead of copied.
    m_registryQueue->async([this, channelId, samples = std::move(samples), sampleRate]() mutable {
        appendOnRegistry(channelId, std::move(samples), sampleRate);
    });
}

// The epoch rises at once on the calling thread, before the queue gets to the stop, so levels and
// mirrors already on their way to the main thread are void immediately. A start queued earlier may
// still run afterwards and publish under the new epoch; the stop queued behind it then publishes
// an empty registry, so the mirror ends up empty.
void MultiChannelSpeechRecognizer::stopAllChannels() {
    m_epoch.fetch_add(1);
    // On the main thread the mirror is emptied right here, so activeChannelCount() returns 0 as
    // soon as this call returns, without waiting for the queue.
    if (MainThread::isCurrent()) {
        m_sidebarSmoothedWhisper.clear();
        m_sidebarInputLevels.clear();
        emit sidebarInputLevelsChanged();
        m_publishedRecognizers.clear();
        m_publishedPlatformPath.reset();
        emit channelRecognizersChanged();
    } else {
        // From another thread only the levels are cleared by this post. The recogniser mirror
        // follows when stopAllOnRegistry() publishes the empty registry.
        MainThread::post(this, [this] {
            m_sidebarSmoothedWhisper.clear();
            m_sidebarInputLevels.clear();
            emit sidebarInputLevelsChanged();
        });
    }
    m_registryQueue->async([this] { stopAllOnRegistry(); });
}

void MultiChannelSpeechRecognizer::waitForRegistry() const {
    m_registryQueue->sync([] {});
}

// Splits by engine: `appleSystem` gets one platform path for the whole list, the others one
// recogniser per channel. With three channels, one of them LAN, the path is started with two. In
// the other branch startChannelOnRegistry() skips the LAN channel itself. A missing store or an
// empty list changes nothing and publishes nothing.
void MultiChannelSpeechRecognizer::startAllOnRegistry() {
    const std::shared_ptr<const MultiChannelBinding> bound = binding();
    ChannelManager* channels = bound->channelManager.data();
    if (!channels)
        return;
    const QList<Channel> list = channels->channels();
    if (list.isEmpty())
        return;
    if (bound->engine == MultiChannelEngineKind::appleSystem) {
        // A network source has no local device to capture; its text arrives over the LAN.
        QList<Channel> captured;
        for (const Channel& channel : list) {
            if (isLanChannel(channel))
                logLanSkip(bound->engine, channel);
            else
                captured << channel;
        }
        // With LAN channels only, no path is made, but the mirror is still published so that
        // listeners get their change signal.
        if (captured.isEmpty()) {
            publishRegistry();
            return;
        }
        startPlatformOnRegistry(captured);
        return;
    }
    for (const Channel& channel : list)
        startChannelOnRegistry(channel.id, bound->engine, false);
}

// Replaces the platform path: the old one is stopped before the factory is asked, so a factory
// that yields nothing leaves no path running. The callbacks are set before start(), as the path's
// contract demands.
void MultiChannelSpeechRecognizer::startPlatformOnRegistry(const QList<Channel>& channels) {
    if (m_platformPath) {
        m_platformPath->stop();
        m_platformPath.reset();
    }
    PlatformRecognitionPathFactory factory;
    {
        // The factory is copied under the lock and called after it is released. binding() below
        // takes the same non-recursive mutex, so it has to stay outside this scope.
        std::lock_guard lock(m_bindingMutex);
        factory = m_platformPathFactory;
    }
    const std::shared_ptr<const MultiChannelBinding> bound = binding();
    std::unique_ptr<PlatformRecognitionPath> made =
        factory ? factory(bound->channelManager.data(), bound->languageManager.data()) : nullptr;
    if (!made) {
        Console::line(QStringLiteral("❌ 系统识别路径不可用，未启动任何通道"));
        publishRegistry();
        return;
    }
    std::shared_ptr<PlatformRecognitionPath> path(std::move(made));
    // The guard serves the callbacks that arrive on the main thread, where this object also lives.
    // The final text and level callbacks may arrive on other threads, where a QPointer check
    // proves nothing; they use `this` and rely on the destructor's stop(), after which the path
    // calls nothing more.
    QPointer<MultiChannelSpeechRecognizer> guard(this);
    // Finished texts come on the path's work queue; their whole path runs on the main thread.
    path->onFinalText = [this](const QString& text, const QUuid& channelId) {
        MainThread::post(this, [this, text, channelId] { handleFinalizedText(text, channelId); });
    };
    // The binding is looked up when the callback fires, so a bind() made while the path runs takes
    // effect without a restart.
    path->onLivePartial = [guard](const QUuid& channelId, const QString& text) {
        if (guard && guard->binding()->onPlatformLivePartial)
            guard->binding()->onPlatformLivePartial(channelId, text);
    };
    path->onError = [guard](const QString& message) {
        if (guard && guard->binding()->onError)
            guard->binding()->onError(message);
    };
    path->onErrorCleared = [guard](const QString& message) {
        if (guard && guard->binding()->onErrorCleared)
            guard->binding()->onErrorCleared(message);
    };
    path->onStatus = [guard](const QString& line) {
        if (guard && guard->binding()->onWhisperStatus)
            guard->binding()->onWhisperStatus(line);
    };
    path->onChannelRMS = [this](const QUuid& channelId, float level) {
        setSidebarLevel(channelId, level);
    };
    m_platformPath = path;
    path->start(channels);
    publishRegistry();
}

// Creates, wires and starts the recogniser of one channel, replacing an earlier one. Called from
// startAllOnRegistry(), from startChannel() and, for the first plug-in block of a channel, from
// appendOnRegistry().
void MultiChannelSpeechRecognizer::startChannelOnRegistry(const QUuid& channelId,
                                                          MultiChannelEngineKind engine,
                                                          bool external) {
    const std::shared_ptr<const MultiChannelBinding> bound = binding();
    ChannelManager* channels = bound->channelManager.data();
    if (!channels)
        return;
    const std::optional<Channel> channel = channels->channel(channelId);
    if (!channel)
        return;
    // An external request leaves a listening recogniser alone, together with the gate and locale
    // it was started with. In the other cases the old one is stopped and removed before its
    // successor is built, so two never run for one channel.
    if (const auto existing = m_recognizers.value(channelId)) {
        if (existing->isListening() && external)
            return;
        existing->stop();
        m_recognizers.remove(channelId);
    }

    const bool wendrel = channel->wendrelEnabled.value_or(false);
    const QString title = multiChannelEngineTitle(engine);
    const QString name = channel->displayName();
    if (!external && isLanChannel(*channel)) {
        // A network source has no local device to capture; its text arrives over the LAN.
        logLanSkip(engine, *channel);
        // An earlier recogniser may just have been removed above, so the mirror has to be
        // refreshed even though nothing starts.
        publishRegistry();
        return;
    }

    // The stored threshold is bounded before use: 0.5 becomes 0.2, and a channel without one gets
    // 0.012.
    const float gate = NoiseGate::forChannel(channel->noiseGateThreshold);
    auto recognizer = ChannelRecognizer::create(
        channelId, channel->intercomOptimizationEnabled.value_or(false), gate, m_environment);

    // Every relay runs on the main thread, where the guard is checked.
    QPointer<MultiChannelSpeechRecognizer> guard(this);
    // Taken once for the recogniser's whole life, unlike in setSidebarLevel(), which reads it per
    // call. Levels from this recogniser stay void after a stop even if a new start has followed.
    const quint64 epoch = m_epoch.load();
    recognizer->onFinalizedText = [guard](const QString& text, const QUuid& id) {
        if (guard)
            guard->handleFinalizedText(text, id);
    };
    recognizer->onError = [guard](const QString& message) {
        if (guard && guard->binding()->onError)
            guard->binding()->onError(message);
    };
    recognizer->onErrorCleared = [guard](const QString& message) {
        if (guard && guard->binding()->onErrorCleared)
            guard->binding()->onErrorCleared(message);
    };
    recognizer->onWhisperStatus = [guard](const QString& line) {
        if (guard && guard->binding()->onWhisperStatus)
            guard->binding()->onWhisperStatus(line);
    };
    recognizer->onInputChunkRMS = [guard, channelId, epoch](float level) {
        // The guard is checked here and again inside the posted lambda, because the object may be
        // deleted while the post waits.
        if (guard)
            MainThread::post(guard, [guard, channelId, level, epoch] {
                if (guard)
                    guard->applyLevel(channelId, level, epoch, true);
            });
    };
    recognizer->onLivePartial = [guard](const QUuid& id, const QString& text) {
        if (guard && guard->binding()->onWhisperLivePartial)
            guard->binding()->onWhisperLivePartial(id, text);
    };

    const QString locale = recognitionLocaleFor(*channel, *bound);
    if (external) {
        qCInfo(lcWhisper).noquote()
            << QStringLiteral("Wendrel 外部通道启动(%1): 逻辑通道=%2").arg(title, name);
        // Opens no device; the samples come through appendExternalPCM().
        recognizer->startExternalInput(locale, engine);
    } else if (wendrel) {
        qCInfo(lcWhisper).noquote()
            << QStringLiteral("Wendrel 频道跳过 CoreAudio(%1): 逻辑通道=%2").arg(title, name);
        // A plug-in channel started in the ordinary way also waits for external samples, so
        // starting all channels readies it before its first block arrives.
        recognizer->startExternalInput(locale, engine);
    } else {
        qCInfo(lcWhisper).noquote()
            << QStringLiteral("多通道启动(%1): 逻辑通道=%2 设备UID=%3 输入通道=%4")
                   .arg(title, name,
                        channel->audioDeviceUID.value_or(QStringLiteral("默认输入设备")),
                        channel->audioInputChannel ? QString::number(*channel->audioInputChannel)
                                                   : QStringLiteral("1(默认)"));
        recognizer->startPulseAudioInput(engine, locale, channel->audioDeviceUID,
                                         channel->audioInputChannel);
    }
    // Registered whether or not it is listening yet; activeChannelCount() asks each recogniser for
    // its state.
    m_recognizers.insert(channelId, recognizer);
    publishRegistry();
}

// Routes one plug-in block to the platform path if there is one, otherwise to the channel's own
// recogniser, which is started on demand.
void MultiChannelSpeechRecognizer::appendOnRegistry(const QUuid& channelId,
                                                    std::vector<float> samples, double sampleRate) {
    const std::shared_ptr<const MultiChannelBinding> bound = binding();
    ChannelManager* channels = bound->channelManager.data();
    const std::optional<Channel> channel =
        channels ? channels->channel(channelId) : std::optional<Channel>();
    // Plug-in audio is for plug-in channels only: a stream naming any other channel must
    // not start, feed or select it (a device channel's request holds its own rate, and an
    // unknown channel would take over the platform path's selection).
    if (!channel || !channel->wendrelEnabled.value_or(false))
        return;
    if (m_platformPath) {
        // The level has to be computed before the block is moved away. It is the mean of the
        // absolute values, not the RMS: samples 0.2 and -0.4 give 0.3.
        double sum = 0;
        for (float sample : samples)
            sum += std::fabs(sample);
        const float level = float(sum / double(samples.size()));
        m_platformPath->appendExternalPCM(channelId, std::move(samples), sampleRate);
        setSidebarLevel(channelId, level);
        return;
    }
    if (!m_recognizers.contains(channelId)) {
        // This engine is served by the platform path alone, so without a path the block is dropped
        // rather than starting a channel recogniser.
        if (bound->engine == MultiChannelEngineKind::appleSystem)
            return;
        // Called directly rather than queued, so the recogniser exists in time to receive this
        // same block. A queued start would run only after it.
        startChannelOnRegistry(channelId, bound->engine, true);
    }
    // Looked up afresh, since the start may have registered nothing. A recogniser that was asked
    // to capture a device does not take plug-in samples.
    const auto recognizer = m_recognizers.value(channelId);
    if (!recognizer || recognizer->requestedMode() != ChannelRecognizer::Mode::external)
        return;
    recognizer->appendExternalSamples(std::move(samples), sampleRate);
}

void MultiChannelSpeechRecognizer::stopAllOnRegistry() {
    if (m_platformPath) {
        m_platformPath->stop();
        m_platformPath.reset();
    }
    for (const auto& recognizer : std::as_const(m_recognizers))
        recognizer->stop();
    m_recognizers.clear();
    publishRegistry();
    // Shut down last, once the recognisers have been told to stop.
    SherpaOnnxWebSocketEngine::shutdownAll();
}

// Called on the registry queue after a change. The copy shares ownership, so a recogniser or path
// dropped from the registry lives on until the mirror lets go of it. Example: a copy stamped 4
// that arrives after a stop has raised the epoch to 5 is thrown away, and no signal is sent.
void MultiChannelSpeechRecognizer::publishRegistry() {
    const quint64 epoch = m_epoch.load();
    MainThread::post(this, [this, epoch, recognizers = m_recognizers, path = m_platformPath] {
        if (epoch != m_epoch.load())
            return;  // a stop came after this snapshot was taken
        m_publishedRecognizers = recognizers;
        m_publishedPlatformPath = path;
        emit channelRecognizersChanged();
    });
}

// The channel's own locale comes first, even if it is set but empty, then the tracked global one,
// then the default. The global one is read from the locked copy because this runs off the main
// thread.
QString MultiChannelSpeechRecognizer::recognitionLocaleFor(
    const Channel& channel, const MultiChannelBinding& binding) const {
    if (channel.recognitionLocale)
        return *channel.recognitionLocale;
    if (!binding.languageManager)
        return LanguageManager::kDefaultRecognitionLocale;
    std::lock_guard lock(m_bindingMutex);
    return m_globalRecognitionLocale.isEmpty() ? LanguageManager::kDefaultRecognitionLocale
                                               : m_globalRecognitionLocale;
}

// --- Levels ---

void MultiChannelSpeechRecognizer::setSidebarLevel(const QUuid& channelId, float level) {
    const quint64 epoch = m_epoch.load();
    if (MainThread::isCurrent()) {
        applyLevel(channelId, level, epoch, false);
        return;
    }
    MainThread::post(
        this, [this, channelId, level, epoch] { applyLevel(channelId, level, epoch, false); });
}

// Posts even when called on the main thread, so the new level is not visible until the main loop
// has run.
void MultiChannelSpeechRecognizer::publishSmoothedSidebarLevel(const QUuid& channelId,
                                                               float level) {
    const quint64 epoch = m_epoch.load();
    MainThread::post(
        this, [this, channelId, level, epoch] { applyLevel(channelId, level, epoch, true); });
}

void MultiChannelSpeechRecognizer::applyLevel(const QUuid& channelId, float level, quint64 epoch,
                                              bool smoothed) {
    if (epoch != m_epoch.load())
        return;  // measured before the last stop
    float value = level;
    if (smoothed) {
        // Exponential smoothing from a start of 0: two levels of 0.5 in a row give 0.09 and then
        // 0.18 × 0.5 + 0.82 × 0.09 = 0.1638. The history is kept apart from the shown levels, so
        // an unsmoothed level in between does not disturb it.
        value = kLevelSmoothing * level +
                (1.0f - kLevelSmoothing) * m_sidebarSmoothedWhisper.value(channelId, 0.0f);
        m_sidebarSmoothedWhisper.insert(channelId, value);
    }
    m_sidebarInputLevels.insert(channelId, value);
    emit sidebarInputLevelsChanged();
}

// --- Main thread ---

int MultiChannelSpeechRecognizer::activeChannelCount() const {
    if (m_publishedPlatformPath)
        return m_publishedPlatformPath->alivePipeCount();
    int count = 0;
    for (const auto& recognizer : m_publishedRecognizers)
        count += recognizer->isListening() ? 1 : 0;
    return count;
}

// Null when the mirror has no recogniser for the channel.
std::shared_ptr<ChannelRecognizer> MultiChannelSpeechRecognizer::channelRecognizer(
    const QUuid& channelId) const {
    return m_publishedRecognizers.value(channelId);
}

void MultiChannelSpeechRecognizer::handleFinalizedText(const QString& text,
                                                       const QUuid& channelId) {
    // One snapshot supplies the managers and the callback, so a bind() during the call cannot mix
    // two bundles.
    const std::shared_ptr<const MultiChannelBinding> bound = binding();
    const FinishedSegmentRoad road(
        {bound->automationManager, bound->keywordManager, bound->channelManager,
         bound->languageManager, bound->translationManager},
        FinishedSegmentRoad::Profile::multiChannel());
    road.finish(text, channelId, bound->onMessageFinalized);
}
