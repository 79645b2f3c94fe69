#include "recognition/multi_channel_platform_speech_coordinator.h"

#include <QSet>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "engines/intercom_voice_filter.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/audio_hardware.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hand_off_task.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_task.h"
#include "platform/uuid_key.h"
#include "recognition/coordinator_backlog.h"
#include "recognition/coordinator_backlog_drain.h"
#include "recognition/handed_in.h"
#include "recognition/noise_gate.h"
#include "recognition/pulse_audio_input.h"
#include "recognition/spsc_float_ring.h"

namespace {

constexpr const char* kPathName = "MultiChannelPlatformSpeechCoordinator";

double seconds(Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

MultiChannelPlatformSpeechCoordinator::MultiChannelPlatformSpeechCoordinator(
    ChannelManager* channelManager, LanguageManager* languageManager, Dependencies dependencies)
    : m_channelManager(channelManager),
      m_languageManager(languageManager),
      m_service(
          requireHandedIn(std::move(dependencies.speechService), kPathName, "speech service")),
      m_hardware(*requireHandedIn(dependencies.hardware, kPathName, "audio hardware")),
      m_clock(dependencies.clock ? *dependencies.clock : Clock::system()),
      m_contextualStrings(dependencies.contextualStrings
                              ? std::move(dependencies.contextualStrings)
                              : std::function<QStringList()>([] { return QStringList(); })),
      m_globalLocaleReader(std::move(dependencies.globalRecognitionLocale)),
      m_queue(std::make_shared<SerialQueue>(QStringLiteral("com.murmelot.apple.multi"))),
      m_backlog(std::make_unique<CoordinatorBacklog>(m_clock)),
      m_pump([this] { pumpCaptures(); }, [this] { return capturesWaiting(); }) {
    m_gate->owner = this;

    m_drain = std::make_shared<CoordinatorBacklogDrain>(
        *m_backlog, *m_service, m_queue,
        [this](const QUuid& channelId) {
            const Pipe* pipe = pipeFor(channelId);
            return pipe ? pipe->locale : LanguageManager::kDefaultRecognitionLocale;
        },
        m_contextualStrings);
    m_drain->onSegmentText = [this](const QString& text, const QUuid& channelId) {
        if (onFinalText)
            onFinalText(text, channelId);
    };
    m_drain->onDrainEnded = [this](const QUuid& liveChannelId) { endBacklogDrain(liveChannelId); };

    // The language manager is a main-thread object: its locale is copied on the main thread
    // whenever it changes, and read from the copy on the work queue. Without a reader from
    // the owner the coordinator is made on the main thread, which takes the first copy here.
    LanguageManager* languages = m_globalLocaleReader ? nullptr : m_languageManager.data();
    if (languages) {
        m_localeCache->locale = languages->globalRecognitionLocale();
        m_localeConnection =
            QObject::connect(languages, &LanguageManager::globalRecognitionLocaleChanged, languages,
                             [cache = m_localeCache, languages] {
                                 std::lock_guard lock(cache->mutex);
                                 cache->locale = languages->globalRecognitionLocale();
                             });
    }
    // Device changes are observed on the notification centre's (main) thread, whichever
    // thread builds the coordinator, and handled on the work queue (lost inputs are captured
    // again). The handler reaches the coordinator only through the gate, so a notification
    // delivered while the coordinator is being destroyed on another thread does nothing.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (m_mainContext->thread() != center.thread())
        m_mainContext->moveToThread(center.thread());
    m_devicesConnection =
        center.observe(QStringLiteral("AudioDevicesChanged"), m_mainContext.get(),
                       [gate = m_gate](const Notification&) {
                           std::lock_guard lock(gate->mutex);
                           if (MultiChannelPlatformSpeechCoordinator* owner = gate->owner)
                               owner->m_queue->async([owner] { owner->recaptureLostInputs(); });
                       });
    // Noise gates and the intercom flag are read for every chunk: they are kept as atomics
    // per channel, refreshed on the work queue when the store changes.
    if (ChannelManager* channels = m_channelManager.data()) {
        m_channelsConnection =
            QObject::connect(channels, &ChannelManager::channelsChanged, m_queue->context(),
                             HandOffTask([this] { refreshChannelSettings(); }));
    }
}

void MultiChannelPlatformSpeechCoordinator::MainContextDeleter::operator()(QObject* context) const {
    if (context->thread() == QThread::currentThread())
        delete context;
    else
        context->deleteLater();
}

MultiChannelPlatformSpeechCoordinator::~MultiChannelPlatformSpeechCoordinator() {
    QObject::disconnect(m_localeConnection);
    QObject::disconnect(m_channelsConnection);
    QObject::disconnect(m_devicesConnection);
    m_queue->sync([this] { stopPipes(); });
    {
        std::lock_guard lock(m_gate->mutex);
        m_gate->owner = nullptr;
    }
    m_drain.reset();
    m_queue->sync([] {});
}

PlatformRecognitionPathFactory MultiChannelPlatformSpeechCoordinator::factory(
    Dependencies dependencies) {
    return [dependencies](ChannelManager* channelManager, LanguageManager* languageManager) {
        return std::unique_ptr<PlatformRecognitionPath>(new MultiChannelPlatformSpeechCoordinator(
            channelManager, languageManager, dependencies));
    };
}

float MultiChannelPlatformSpeechCoordinator::levelThreshold(const std::optional<Channel>& channel) {
    if (!channel)
        return 0.01f;
    return NoiseGate::forChannel(channel->noiseGateThreshold);
}

bool MultiChannelPlatformSpeechCoordinator::isNoSpeechError(const MurmelotError& error) {
    return SpeechServiceError::isNoSpeech(error);
}

QString MultiChannelPlatformSpeechCoordinator::startStatusLine(int localCount, int wendrelCount) {
    return QStringLiteral("系统语音识别：本地 ") + QString::number(localCount) +
           QStringLiteral(" 路 / Wendrel ") + QString::number(wendrelCount) +
           QStringLiteral(" 路；单路实时，一句未完不切通道（能量约每 ") +
           QString::asprintf("%.2f", CoordinatorChannelSelection::kTickIntervalSec) +
           QStringLiteral("s 评估）");
}

// --- Public operations ---

void MultiChannelPlatformSpeechCoordinator::start(const QList<Channel>& channels) {
    m_queue->async([this, channels] { startPipes(channels); });
}

void MultiChannelPlatformSpeechCoordinator::stop() {
    m_queue->sync([this] { stopPipes(); });
}

void MultiChannelPlatformSpeechCoordinator::appendExternalPCM(const QUuid& channelId,
                                                              std::vector<float> samples,
                                                              double sampleRate) {
    m_queue->async([this, channelId, samples = std::move(samples), sampleRate]() mutable {
        // A stopped coordinator takes no more audio: it would only refill emptied tables.
        if (!m_running)
            return;
        ingest(levelFor(channelId), samples, sampleRate);
    });
}

MultiChannelPlatformSpeechCoordinator::Snapshot MultiChannelPlatformSpeechCoordinator::snapshot()
    const {
    Snapshot snapshot;
    m_queue->sync([this, &snapshot] {
        snapshot.currentPartial = m_currentPartial;
        snapshot.pipeCount = int(m_pipes.size());
        snapshot.selectionTimerRunning = m_selection.isRunning();
        for (const auto& pipe : m_pipes)
            snapshot.localeByChannel.insert(pipe->channelId, pipe->locale);
        std::lock_guard lock(m_stateMutex);
        snapshot.activeChannelId = m_activeChannelId;
        snapshot.isDrainingBacklog = m_isDrainingBacklog;
        snapshot.isSessionSuspended = m_isSessionSuspended;
        snapshot.utteranceLocksChannelSwitch = m_utteranceLocksChannelSwitch;
        snapshot.hasLiveRequest = m_liveRequest != nullptr;
        snapshot.isAwaitingFinal = m_isAwaitingFinal;
        for (const auto& level : m_levels) {
            snapshot.rmsByChannel.insert(level->channelId, level->smoothed);
            snapshot.silenceSecByChannel.insert(level->channelId, level->silenceSec);
        }
    });
    return snapshot;
}

void MultiChannelPlatformSpeechCoordinator::ingestSamples(const QUuid& channelId,
                                                          std::span<float> samples,
                                                          double sampleRate) {
    ChannelLevel* level = nullptr;
    {
        std::lock_guard lock(m_stateMutex);
        level = findLevel(channelId);
    }
    if (!level) {
        m_queue->sync([&] { level = &levelFor(channelId); });
    }
    ingest(*level, samples, sampleRate);
}

// --- Start and stop (work queue) ---

void MultiChannelPlatformSpeechCoordinator::startPipes(const QList<Channel>& channels) {
    stopPipes();
    if (channels.isEmpty()) {
        postError(QStringLiteral("没有可启动的通道"));
        return;
    }
    m_running = true;

    for (const Channel& channel : channels) {
        // A repeated id keeps its last entry, as a table keyed by channel would.
        auto repeated = std::find_if(m_pipes.begin(), m_pipes.end(), [&](const auto& pipe) {
            return pipe->channelId == channel.id;
        });
        if (repeated != m_pipes.end()) {
            if ((*repeated)->input)
                (*repeated)->input->stop();
            m_pipes.erase(repeated);
        }

        auto pipe = std::make_unique<Pipe>();
        pipe->channelId = channel.id;
        pipe->locale =
            channel.recognitionLocale
                ? *channel.recognitionLocale
                : (m_languageManager ? globalLocale() : LanguageManager::kDefaultRecognitionLocale);
        ChannelLevel& level = levelFor(channel.id);
        {
            std::lock_guard lock(m_stateMutex);
            level.smoothed = 0;
            level.silenceSec = 0;
        }
        pipe->level = &level;
        // Storage for the whole queue now, so no chunk ever allocates.
        m_backlog->prepareChannel(channel.id);

        if (channel.wendrelEnabled.value_or(false)) {
            pipe->alive = true;
        } else {
            pipe->deviceUID = channel.audioDeviceUID;
            pipe->channelNumber = channel.audioInputChannel;
            pipe->ring = std::make_unique<SpscFloatRing>(kCaptureRingSamples);
            pipe->chunk.resize(kIngestChunkFrames);
            pipe->input = std::make_unique<PulseAudioInput>(m_hardware, m_clock);
            // Audio thread: a copy into the ring and a wake-up of the pump, nothing else.
            pipe->input->onAudioData = [ring = pipe->ring.get(),
                                        pump = &m_pump](std::span<const float> samples) {
                ring->write(samples);
                pump->notify();
            };
            // Main thread: the loss is handled on the work queue, within this run.
            pipe->input->onStreamLost = [this, outlet = m_outlet, run = m_run,
                                         channelId = channel.id](int status) {
                std::lock_guard lock(outlet->mutex);
                if (outlet->run == run)
                    m_queue->async(
                        [this, channelId, status] { handleInputLost(channelId, status); });
            };
            pipe->alive = pipe->input->start(channel.audioDeviceUID, channel.audioInputChannel, 0);
            pipe->sampleRate = pipe->input->streamSampleRate();
        }
        m_pipes.push_back(std::move(pipe));
    }

    int local = 0;
    int wendrel = 0;
    std::optional<QUuid> live;
    bool anyAlive = false;
    const bool authorised =
        m_service->authorizationStatus() == SpeechAuthorizationStatus::authorized;
    for (const Channel& channel : channels) {
        Pipe* pipe = pipeFor(channel.id);
        if (!pipe || !pipe->alive)
            continue;
        // Without authorisation nothing can be told about the locales: the live start
        // reports that instead.
        const bool usable = !authorised || checkRecognisable(*pipe);
        anyAlive = true;
        if (usable && !live)
            live = channel.id;
    }
    m_devicePipes.clear();
    for (const auto& pipe : m_pipes) {
        if (!pipe->alive)
            continue;
        if (pipe->input) {
            ++local;
            m_devicePipes.push_back(pipe.get());
        } else {
            ++wendrel;
        }
    }
    m_alivePipeCount = local + wendrel;

    if (!anyAlive) {
        postError(QStringLiteral("系统识别：没有可用通道（本地输入失败，且无 Wendrel 频道）"));
        return;
    }
    if (!m_devicePipes.empty()) {
        m_pump.start();
        m_hardware.startDeviceNotifications();
    }

    if (live) {
        {
            std::lock_guard lock(m_stateMutex);
            m_activeChannelId = live;
        }
        const QUuid liveId = *live;
        postToMain([manager = m_channelManager, liveId] {
            if (manager)
                manager->setActiveChannelId(liveId);
        });
        startLiveRecognition(liveId);
    } else {
        // Every capturing channel's language is set aside: levels are still measured.
        std::lock_guard lock(m_stateMutex);
        m_isSessionSuspended = true;
    }
    m_selection.start(m_clock, m_queue->context(), [this] { selectionTick(); });
    postStatus(startStatusLine(local, wendrel));
}

void MultiChannelPlatformSpeechCoordinator::stopPipes() {
    m_running = false;
    m_selection.stop();
    m_drain->stop();
    {
        std::lock_guard lock(m_stateMutex);
        m_isDrainingBacklog = false;
        m_isSessionSuspended = false;
        m_utteranceLocksChannelSwitch = false;
    }
    m_finalWaitTimer.reset();
    m_isAwaitingFinal = false;
    cancelLiveTask();
    for (const auto& pipe : m_pipes) {
        if (pipe->input && pipe->input->isRunning())
            pipe->input->stop();
    }
    // The pump reads the rings and the level entries: it stops before they go.
    m_pump.stop();
    m_devicePipes.clear();
    m_pipes.clear();
    {
        std::lock_guard lock(m_stateMutex);
        m_levels.clear();
        m_activeChannelId.reset();
    }
    m_backlog->clear();
    m_currentPartial.clear();
    m_lastWordsUptime.reset();
    m_alivePipeCount = 0;
    // Callbacks already posted to the main thread are dropped from now on.
    std::lock_guard lock(m_outlet->mutex);
    m_run = ++m_outlet->run;
}

MultiChannelPlatformSpeechCoordinator::ChannelLevel*
MultiChannelPlatformSpeechCoordinator::findLevel(const QUuid& channelId) const {
    for (const auto& level : m_levels) {
        if (level->channelId == channelId)
            return level.get();
    }
    return nullptr;
}

MultiChannelPlatformSpeechCoordinator::ChannelLevel&
MultiChannelPlatformSpeechCoordinator::levelFor(const QUuid& channelId) {
    {
        std::lock_guard lock(m_stateMutex);
        if (ChannelLevel* level = findLevel(channelId))
            return *level;
    }
    auto level = std::make_unique<ChannelLevel>();
    level->channelId = channelId;
    const std::optional<Channel> channel =
        m_channelManager ? m_channelManager->channel(channelId) : std::nullopt;
    level->gate = levelThreshold(channel);
    level->intercom = channel && channel->intercomOptimizationEnabled.value_or(false);
    ChannelLevel& made = *level;
    std::lock_guard lock(m_stateMutex);
    m_levels.push_back(std::move(level));
    return made;
}

void MultiChannelPlatformSpeechCoordinator::refreshChannelSettings() {
    // The list changes only on this queue; the store is asked without the state lock.
    ChannelManager* channels = m_channelManager.data();
    for (const auto& level : m_levels) {
        const std::optional<Channel> channel =
            channels ? channels->channel(level->channelId) : std::nullopt;
        level->gate = levelThreshold(channel);
        level->intercom = channel && channel->intercomOptimizationEnabled.value_or(false);
    }
}

MultiChannelPlatformSpeechCoordinator::Pipe* MultiChannelPlatformSpeechCoordinator::pipeFor(
    const QUuid& channelId) const {
    for (const auto& pipe : m_pipes) {
        if (pipe->channelId == channelId)
            return pipe.get();
    }
    return nullptr;
}

QString MultiChannelPlatformSpeechCoordinator::globalLocale() const {
    if (m_globalLocaleReader)
        return m_globalLocaleReader();
    std::lock_guard lock(m_localeCache->mutex);
    return m_localeCache->locale;
}

// --- The per-chunk path ---

void MultiChannelPlatformSpeechCoordinator::pumpCaptures() {
    for (Pipe* pipe : m_devicePipes) {
        while (pipe->ring->readAvailable() >= kIngestChunkFrames) {
            pipe->ring->read(pipe->chunk);
            ingest(*pipe->level, pipe->chunk, pipe->sampleRate);
        }
    }
}

bool MultiChannelPlatformSpeechCoordinator::capturesWaiting() const {
    for (const Pipe* pipe : m_devicePipes) {
        if (pipe->ring->readAvailable() >= kIngestChunkFrames)
            return true;
    }
    return false;
}

void MultiChannelPlatformSpeechCoordinator::ingest(ChannelLevel& level, std::span<float> samples,
                                                   double sampleRate) {
    if (level.intercom.load(std::memory_order_relaxed))
        applyIntercomVoiceFilter(samples, sampleRate);
    const float rms = NoiseGate::levelOf(samples);
    const float gate = level.gate.load(std::memory_order_relaxed);
    const double now = seconds(m_clock.uptime());

    bool report = false;
    float smoothed = 0;
    {
        std::lock_guard lock(m_stateMutex);
        smoothed = float(rms * kLevelSmoothing + level.smoothed * (1.0 - kLevelSmoothing));
        level.smoothed = smoothed;
        if (level.hasReport ? now - level.lastReportAt >= kSidebarRMSMinInterval
                            : now >= kSidebarRMSMinInterval) {
            level.hasReport = true;
            level.lastReportAt = now;
            report = true;
        }
        if (rms >= gate)
            level.silenceSec = 0;
        else
            level.silenceSec += double(samples.size()) / std::max(sampleRate, 1.0);

        // Routed and appended in one step under the lock, so a request published after its
        // backlog injection sees every later chunk, in capture order.
        if (!m_isDrainingBacklog && m_liveRequest && m_activeChannelId == level.channelId)
            m_liveRequest->append(samples, sampleRate);
        else if (!level.unrecognisable.load(std::memory_order_relaxed))
            m_backlog->append(level.channelId, samples, sampleRate, rms, gate);
    }
    if (report && onChannelRMS)
        onChannelRMS(level.channelId, smoothed);
}

// --- The live task (work queue) ---

void MultiChannelPlatformSpeechCoordinator::startLiveRecognition(const QUuid& channelId) {
    Pipe* pipe = pipeFor(channelId);
    if (!pipe || !pipe->alive)
        return;
    if (m_service->authorizationStatus() != SpeechAuthorizationStatus::authorized) {
        postError(QStringLiteral("需要语音识别权限"));
        return;
    }
    if (!checkRecognisable(*pipe)) {
        // The next speech on another channel resumes the session there.
        std::lock_guard lock(m_stateMutex);
        m_isSessionSuspended = true;
        m_utteranceLocksChannelSwitch = false;
        return;
    }
    SpeechRequestOptions options;
    options.shouldReportPartialResults = true;
    options.contextualStrings = m_contextualStrings();
    options.requiresOnDeviceRecognition = false;
    options.taskHint = SpeechTaskHint::dictation;
    auto request = std::make_shared<SpeechServiceBufferRequest>(options);

    const quint64 generation = ++m_liveGeneration;
    m_liveTaskEnded = false;
    // Service thread: only hands the call to the work queue, while the coordinator exists.
    auto handler = [gate = m_gate, generation, channelId](
                       const std::optional<SpeechResult>& result,
                       const std::optional<MurmelotError>& error) {
        std::lock_guard lock(gate->mutex);
        MultiChannelPlatformSpeechCoordinator* owner = gate->owner;
        if (!owner)
            return;
        owner->m_queue->async([owner, generation, channelId, result, error] {
            owner->handleLiveResult(generation, channelId, result, error);
        });
    };
    m_currentTask = m_service->startBufferTask(pipe->locale, request, handler);
    {
        std::lock_guard lock(m_stateMutex);
        m_utteranceLocksChannelSwitch = true;
    }

    // The backlog goes first: most of it before the request is published, the rest (what
    // arrived meanwhile) under the lock in the same step as the publication.
    double injected = m_backlog->inject(channelId, *request).value_or(0);
    bool any = injected > 0;
    {
        std::lock_guard lock(m_stateMutex);
        if (const std::optional<double> more = m_backlog->inject(channelId, *request)) {
            injected += *more;
            any = true;
        }
        m_liveRequest = request;
        m_isSessionSuspended = false;
    }
    if (any)
        postStatus(CoordinatorBacklog::injectionStatusLine(injected));
}

bool MultiChannelPlatformSpeechCoordinator::checkRecognisable(Pipe& pipe) {
    if (!pipe.recognisable)
        return false;
    if (m_service->supportsLocale(pipe.locale) && m_service->isAvailable(pipe.locale))
        return true;
    pipe.recognisable = false;
    if (pipe.level)
        pipe.level->unrecognisable = true;
    {
        // Under the state lock, so no chunk routed before the flag lands in the queue after
        // the drop.
        std::lock_guard lock(m_stateMutex);
        m_backlog->take(pipe.channelId);
    }
    postError(QStringLiteral("系统识别：SFSpeech 不可用（") + pipe.locale + QStringLiteral("）"));
    m_service->reportModelLocations(pipe.locale);
    return false;
}

void MultiChannelPlatformSpeechCoordinator::cancelLiveTask() {
    ++m_liveGeneration;  // whatever the old task still says is ignored
    if (m_currentTask) {
        m_currentTask->cancel();
        m_currentTask.reset();
    }
    std::shared_ptr<SpeechServiceBufferRequest> request;
    {
        std::lock_guard lock(m_stateMutex);
        request.swap(m_liveRequest);
        m_utteranceLocksChannelSwitch = false;
    }
    if (request)
        request->endAudio();
}

bool MultiChannelPlatformSpeechCoordinator::awaitLiveFinal() {
    std::shared_ptr<SpeechServiceBufferRequest> request;
    {
        std::lock_guard lock(m_stateMutex);
        request.swap(m_liveRequest);
        m_utteranceLocksChannelSwitch = false;
    }
    return awaitFinalOf(std::move(request));
}

bool MultiChannelPlatformSpeechCoordinator::awaitFinalOf(
    std::shared_ptr<SpeechServiceBufferRequest> request) {
    // From here on the channel's audio goes to its backlog, so nothing after the end of
    // the request is lost; the task still decodes everything before it.
    if (request)
        request->endAudio();
    if (!m_currentTask || !request || m_liveTaskEnded)
        return false;
    m_isAwaitingFinal = true;
    const quint64 generation = m_liveGeneration;
    m_finalWaitTimer = m_clock.singleShot(kFinalResultWait, m_queue->context(),
                                          [this, generation] { finalWaitExpired(generation); });
    return true;
}

void MultiChannelPlatformSpeechCoordinator::finalWaitExpired(quint64 generation) {
    if (!m_isAwaitingFinal || generation != m_liveGeneration)
        return;
    // No final in time: the unfinished text stands for it.
    m_isAwaitingFinal = false;
    flushPartialAsFinal();
    cancelLiveTask();
}

void MultiChannelPlatformSpeechCoordinator::handleLiveResult(
    quint64 generation, const QUuid& channelId, const std::optional<SpeechResult>& result,
    const std::optional<MurmelotError>& error) {
    if (generation != m_liveGeneration || !m_running)
        return;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_isDrainingBacklog || m_activeChannelId != channelId)
            return;
    }
    const bool isFinal = result && result->isFinal;
    if (isFinal || error)
        m_liveTaskEnded = true;
    const bool wasAwaitingFinal = m_isAwaitingFinal && (isFinal || error);
    if (wasAwaitingFinal) {
        m_isAwaitingFinal = false;
        m_finalWaitTimer.reset();
        // A task that ends without a final leaves its unfinished text as the record.
        if (!isFinal)
            flushPartialAsFinal();
    }
    if (result) {
        const QString text = result->formattedString;
        if (!result->isFinal && text != m_currentPartial)
            m_lastWordsUptime = seconds(m_clock.uptime());
        m_currentPartial = text;
        postLivePartial(channelId, text);
        if (result->isFinal) {
            {
                std::lock_guard lock(m_stateMutex);
                m_utteranceLocksChannelSwitch = false;
            }
            if (!text.trimmed().isEmpty() && onFinalText)
                onFinalText(text, channelId);
            m_currentPartial.clear();
            postLivePartial(channelId, QString());
            beginBacklogDrain(channelId);
        }
    }
    // An error that came with a final result belongs to the task the drain just ended.
    if (!error || generation != m_liveGeneration)
        return;
    if (isNoSpeechError(*error))
        return;
    {
        std::lock_guard lock(m_stateMutex);
        m_utteranceLocksChannelSwitch = false;
    }
    if (SpeechServiceError::is(*error, SpeechServiceError::serviceLimited)) {
        postError(
            QStringLiteral("系统多路识别受限(1101)，请在设置中改用 Whisper 或检查网络/离线选项"));
        return;
    }
    if (SpeechServiceError::is(*error, SpeechServiceError::canceled))
        return;
    postError(QStringLiteral("系统识别：") + error->description);
}

// --- Lost inputs (work queue) ---

void MultiChannelPlatformSpeechCoordinator::handleInputLost(const QUuid& channelId, int status) {
    Pipe* pipe = pipeFor(channelId);
    if (!m_running || !pipe || !pipe->input || !pipe->alive || pipe->input->isRunning())
        return;
    pipe->input->stop();
    pipe->alive = false;
    --m_alivePipeCount;
    if (pipe->level) {
        pipe->level->inputLost = true;
        {
            std::lock_guard lock(m_stateMutex);
            pipe->level->smoothed = 0;
        }
        if (onChannelRMS)
            onChannelRMS(channelId, 0);
    }
    ChannelManager* channels = m_channelManager.data();
    const std::optional<Channel> channel = channels ? channels->channel(channelId) : std::nullopt;
    const QString name =
        channel ? channel->displayName() : channelId.toString(QUuid::WithoutBraces);
    Console::line(QStringLiteral("❌ 系统识别：通道 %1 输入设备已断开 (status: %2)")
                      .arg(Console::outsideText(name))
                      .arg(status));
    pipe->lostInputError =
        QStringLiteral("系统识别：通道 ") + name + QStringLiteral(" 输入设备已断开，等待设备恢复");
    postError(pipe->lostInputError);

    std::optional<QUuid> active;
    bool suspended = false;
    {
        std::lock_guard lock(m_stateMutex);
        active = m_activeChannelId;
        suspended = m_isSessionSuspended;
    }
    // The live channel hears nothing more: its utterance ends as after silence, and the
    // next speech on any channel resumes the session.
    if (active == channelId && !suspended && !m_isAwaitingFinal) {
        if (!awaitLiveFinal()) {
            flushPartialAsFinal();
            cancelLiveTask();
        }
        std::lock_guard lock(m_stateMutex);
        m_isSessionSuspended = true;
        m_utteranceLocksChannelSwitch = false;
    }
}

void MultiChannelPlatformSpeechCoordinator::recaptureLostInputs() {
    if (!m_running)
        return;
    ChannelManager* channels = m_channelManager.data();
    for (Pipe* pipe : m_devicePipes) {
        if (pipe->alive || !pipe->input || pipe->input->isRunning())
            continue;
        if (!pipe->input->start(pipe->deviceUID, pipe->channelNumber, 0))
            continue;  // still away: the next change tries again
        pipe->sampleRate = pipe->input->streamSampleRate();
        pipe->alive = true;
        if (pipe->level)
            pipe->level->inputLost = false;
        ++m_alivePipeCount;
        const std::optional<Channel> channel =
            channels ? channels->channel(pipe->channelId) : std::nullopt;
        const QString name =
            channel ? channel->displayName() : pipe->channelId.toString(QUuid::WithoutBraces);
        postStatus(QStringLiteral("系统识别：通道 ") + name + QStringLiteral(" 输入设备已恢复"));
        if (!pipe->lostInputError.isEmpty() && onErrorCleared)
            postToMain(
                [callback = onErrorCleared,
                 message = std::exchange(pipe->lostInputError, QString())] { callback(message); });
    }
}

// --- Backlog drain (work queue) ---

void MultiChannelPlatformSpeechCoordinator::beginBacklogDrain(const QUuid& liveChannelId) {
    cancelLiveTask();
    {
        std::lock_guard lock(m_stateMutex);
        m_isDrainingBacklog = true;
    }
    m_drain->start(liveChannelId);
}

void MultiChannelPlatformSpeechCoordinator::endBacklogDrain(const QUuid& liveChannelId) {
    std::optional<QUuid> active;
    bool suspended = false;
    {
        std::lock_guard lock(m_stateMutex);
        m_isDrainingBacklog = false;
        active = m_activeChannelId;
        suspended = m_isSessionSuspended;
    }
    // A suspended session waits for the next speech on any channel instead.
    const Pipe* pipe = pipeFor(liveChannelId);
    if (!suspended && active == liveChannelId && pipe && pipe->alive)
        startLiveRecognition(liveChannelId);
}

// --- Channel selection (work queue) ---

void MultiChannelPlatformSpeechCoordinator::selectionTick() {
    // No task starts while the suspended one may still deliver its final result.
    if (!m_running || m_isAwaitingFinal)
        return;
    CoordinatorChannelSelection::TickInput input;
    {
        std::lock_guard lock(m_stateMutex);
        input.isDrainingBacklog = m_isDrainingBacklog;
        input.activeChannelId = m_activeChannelId;
        input.isSessionSuspended = m_isSessionSuspended;
        input.utteranceLocksChannelSwitch = m_utteranceLocksChannelSwitch;
        for (const auto& level : m_levels) {
            // A channel set aside, or whose input is lost, is never resumed nor switched to
            // (a session on it was suspended then).
            if (level->unrecognisable.load(std::memory_order_relaxed) || level->inputLost)
                continue;
            input.rmsByChannel.insert(level->channelId, level->smoothed);
            input.silenceSecByChannel.insert(level->channelId, level->silenceSec);
        }
    }
    input.nowUptime = seconds(m_clock.uptime());
    input.lastSwitchUptime = m_lastSwitchUptime;
    input.levelThreshold = [this](const QUuid& channelId) {
        std::lock_guard lock(m_stateMutex);
        const ChannelLevel* level = findLevel(channelId);
        return level ? level->gate.load() : 0.01f;
    };
    input.longestQueuedSpeech = [this]() -> std::optional<QUuid> {
        // Without authorisation no task starts and the speech would stay queued: asking
        // again every tick would only repeat the error.
        if (m_service->authorizationStatus() != SpeechAuthorizationStatus::authorized)
            return std::nullopt;
        const std::vector<std::pair<QUuid, double>> queued = m_backlog->queuedSpeech();
        if (queued.empty())
            return std::nullopt;
        // A channel whose input is lost or whose language is set aside keeps its speech
        // until it can be heard again.
        UuidSet startable;
        for (const auto& pipe : m_pipes) {
            if (pipe->alive && pipe->recognisable)
                startable.insert(pipe->channelId);
        }
        for (const auto& [channelId, startedAt] : queued) {
            if (startable.contains(channelId))
                return channelId;
        }
        return std::nullopt;
    };
    const CoordinatorChannelSelection::TickPlan plan = CoordinatorChannelSelection::planTick(input);

    // Words still coming in mean the "silence" is a quiet part of the utterance: ending the
    // request now would split it between this task and the next.
    if (plan.suspend && m_lastWordsUptime &&
        input.nowUptime - *m_lastWordsUptime < CoordinatorChannelSelection::kSuspendSilenceSec)
        return;
    if (plan.suspend) {
        std::shared_ptr<SpeechServiceBufferRequest> request;
        {
            std::lock_guard lock(m_stateMutex);
            // The plan was made on a snapshot. A chunk of speech that reached the live request
            // since then (the pump runs on) begins an utterance: ending the request now would
            // leave that start in a task that hears no more, and the next task would get the
            // words without their beginning. So the silence is looked at again in the same
            // step as the request is withdrawn; every later chunk goes to the backlog.
            const ChannelLevel* level = findLevel(*input.activeChannelId);
            if (level && level->silenceSec < CoordinatorChannelSelection::kSuspendSilenceSec)
                return;
            request.swap(m_liveRequest);
            m_utteranceLocksChannelSwitch = false;
        }
        const bool awaiting = awaitFinalOf(std::move(request));
        if (!awaiting) {
            flushPartialAsFinal();
            cancelLiveTask();
        }
        {
            std::lock_guard lock(m_stateMutex);
            m_isSessionSuspended = true;
            m_utteranceLocksChannelSwitch = false;
        }
        postStatus(CoordinatorChannelSelection::suspendStatusLine());
        // The resume comes with a later tick, once the final result has been handled.
        if (awaiting)
            return;
    }
    if (plan.resume) {
        {
            std::lock_guard lock(m_stateMutex);
            m_activeChannelId = *plan.resume;
            m_isSessionSuspended = false;
        }
        startLiveRecognition(*plan.resume);
        announceActiveChannel(*plan.resume, &CoordinatorChannelSelection::resumeStatusLine);
    } else if (plan.switchTo) {
        m_lastSwitchUptime = input.nowUptime;
        switchActiveChannel(*plan.switchTo);
    }
}

void MultiChannelPlatformSpeechCoordinator::flushPartialAsFinal() {
    const QString text = m_currentPartial.trimmed();
    std::optional<QUuid> active;
    {
        std::lock_guard lock(m_stateMutex);
        active = m_activeChannelId;
    }
    if (text.isEmpty() || !active)
        return;
    if (onFinalText)
        onFinalText(text, *active);
    m_currentPartial.clear();
    postLivePartial(*active, QString());
}

void MultiChannelPlatformSpeechCoordinator::switchActiveChannel(const QUuid& channelId) {
    {
        std::lock_guard lock(m_stateMutex);
        if (m_utteranceLocksChannelSwitch)
            return;
    }
    flushPartialAsFinal();
    cancelLiveTask();
    {
        std::lock_guard lock(m_stateMutex);
        m_activeChannelId = channelId;
    }
    startLiveRecognition(channelId);
    announceActiveChannel(channelId, &CoordinatorChannelSelection::switchStatusLine);
}

void MultiChannelPlatformSpeechCoordinator::announceActiveChannel(
    const QUuid& channelId, QString (*statusLine)(const QString& channelDisplayName)) {
    ChannelManager* channels = m_channelManager.data();
    const std::optional<Channel> channel = channels ? channels->channel(channelId) : std::nullopt;
    postToMain([manager = m_channelManager, channelId] {
        if (manager)
            manager->setActiveChannelId(channelId);
    });
    if (channel)
        postStatus(statusLine(channel->displayName()));
}

// --- Hand-over to the main thread ---

void MultiChannelPlatformSpeechCoordinator::postToMain(std::function<void()> task) {
    MainThread::post([outlet = m_outlet, run = m_run, task = std::move(task)] {
        std::lock_guard lock(outlet->mutex);
        if (outlet->run == run)
            task();
    });
}

void MultiChannelPlatformSpeechCoordinator::postError(const QString& message) {
    if (onError)
        postToMain([callback = onError, message] { callback(message); });
}

void MultiChannelPlatformSpeechCoordinator::postStatus(const QString& line) {
    if (onStatus)
        postToMain([callback = onStatus, line] { callback(line); });
}

void MultiChannelPlatformSpeechCoordinator::postLivePartial(const QUuid& channelId,
                                                            const QString& text) {
    if (onLivePartial)
        postToMain([callback = onLivePartial, channelId, text] { callback(channelId, text); });
}
