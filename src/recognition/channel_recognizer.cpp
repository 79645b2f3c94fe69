#include "recognition/channel_recognizer.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <span>
#include <utility>

#include "engines/offline_transcriber.h"
#include "engines/sherpa_cli_transcriber.h"
#include "engines/whisper_cli_transcriber.h"
#include "platform/audio_hardware.h"
#include "platform/console.h"
#include "platform/log_categories.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/uuid_text.h"
#include "recognition/pulse_audio_input.h"

namespace {

// Stops whose recogniser has not yet come back to the main thread to be released.
struct PendingReleases {
    std::mutex mutex;
    int count = 0;
    QEventLoop* waiter = nullptr;  // set and run on the main thread
};

PendingReleases& pendingReleases() {
    static PendingReleases pending;
    return pending;
}

// Main thread, once a stopped recogniser has been let go.
void releaseDone() {
    PendingReleases& pending = pendingReleases();
    std::lock_guard lock(pending.mutex);
    if (--pending.count == 0 && pending.waiter)
        pending.waiter->quit();
}

}  // namespace

// What the capture callback reads on the input thread: the transcriber to feed and the
// rate of the delivered samples. Written on the recogniser's queue while the capture is
// not delivering to a different transcriber; the capture is stopped before the
// transcriber it points at is released.
struct ChannelRecognizer::CaptureFeed {
    std::atomic<OfflineTranscriber*> transcriber{nullptr};
    std::atomic<double> sampleRate{0.0};
};

namespace {

std::optional<SherpaOnnxBackend> sherpaBackend(MultiChannelEngineKind engine) {
    switch (engine) {
        case MultiChannelEngineKind::funasr:
            return SherpaOnnxBackend(SherpaOnnxBackend::funasr);
        case MultiChannelEngineKind::senseVoice:
            return SherpaOnnxBackend(SherpaOnnxBackend::senseVoice);
        case MultiChannelEngineKind::qwen:
            return SherpaOnnxBackend(SherpaOnnxBackend::qwen);
        case MultiChannelEngineKind::whisper:
        case MultiChannelEngineKind::appleSystem:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<ChannelRecognizer> ChannelRecognizer::create(const QUuid& channelId,
                                                             bool intercomOptimizationEnabled,
                                                             float noiseGateThreshold) {
    return create(channelId, intercomOptimizationEnabled, noiseGateThreshold, Environment());
}

std::shared_ptr<ChannelRecognizer> ChannelRecognizer::create(const QUuid& channelId,
                                                             bool intercomOptimizationEnabled,
                                                             float noiseGateThreshold,
                                                             Environment environment) {
    return std::shared_ptr<ChannelRecognizer>(new ChannelRecognizer(
        channelId, intercomOptimizationEnabled, noiseGateThreshold, environment));
}

ChannelRecognizer::ChannelRecognizer(const QUuid& channelId, bool intercomOptimizationEnabled,
                                     float noiseGateThreshold, Environment environment)
    : m_channelId(channelId),
      m_channelIdText(uuidString(channelId)),
      m_intercomOptimizationEnabled(intercomOptimizationEnabled),
      m_noiseGateThreshold(noiseGateThreshold <= kMinimumGate  ? kMinimumGate
                           : noiseGateThreshold > kMaximumGate ? kMaximumGate
                                                               : noiseGateThreshold),
      m_environment(environment),
      m_queue(std::make_shared<SerialQueue>(QStringLiteral("com.murmelot.channel.") +
                                            newUuidString())) {}

ChannelRecognizer::~ChannelRecognizer() {
    // Only reached when no stop is pending (a stop holds the recogniser); whatever still
    // runs is released in the safe order.
    // When the last reference goes away inside a task of our own queue, the queue ends its
    // own thread after that task (see SerialQueue).
    releaseAll();
}

QString ChannelRecognizer::queueLabel() const {
    return m_queue->label();
}

void ChannelRecognizer::startPulseAudioInput(MultiChannelEngineKind engine, const QString& locale,
                                             const std::optional<QString>& deviceUID,
                                             std::optional<int> channelNumber) {
    if (isListening())
        return;
    m_requestedMode = Mode::device;
    m_queue->async(weak_from_this(), [=](ChannelRecognizer& self) {
        self.runStart(engine, locale, Mode::device, deviceUID, channelNumber);
    });
}

void ChannelRecognizer::startExternalInput(const QString& locale, MultiChannelEngineKind engine) {
    if (isListening())
        return;
    m_requestedMode = Mode::external;
    m_queue->async(weak_from_this(), [=](ChannelRecognizer& self) {
        self.runStart(engine, locale, Mode::external, std::nullopt, std::nullopt);
    });
}

void ChannelRecognizer::stop() {
    // The stop holds the recogniser until it is back on the main thread: an owner that let
    // go meanwhile sees it gone only once it has been destroyed there, after its queue has
    // ended, so nothing of it still runs on the borrowed environment. Until then the stop
    // counts as pending, so the end of the program can wait for it (awaitReleases()).
    {
        std::lock_guard lock(pendingReleases().mutex);
        ++pendingReleases().count;
    }
    m_queue->async([self = shared_from_this()]() mutable {
        self->releaseAll();
        MainThread::post([self = std::move(self)]() mutable {
            self->setListening(false);
            self->m_deviceWatcher.reset();
            self->m_recognizedText.clear();
            self->m_lostInputError.clear();
            self->m_lastFinalizedEmitted.clear();
            self.reset();  // the recogniser (and its queue) may end right here
            releaseDone();
        });
    });
}

bool ChannelRecognizer::awaitReleases(std::chrono::milliseconds limit) {
    PendingReleases& pending = pendingReleases();
    {
        std::lock_guard lock(pending.mutex);
        if (pending.count == 0)
            return true;
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    {
        std::lock_guard lock(pending.mutex);
        if (pending.count == 0)
            return true;
        pending.waiter = &loop;
    }
    deadline.start(limit);
    loop.exec();
    std::lock_guard lock(pending.mutex);
    pending.waiter = nullptr;
    return pending.count == 0;
}

void ChannelRecognizer::appendExternalSamples(std::vector<float> samples, double sampleRate) {
    m_queue->async(weak_from_this(), [samples = std::move(samples),
                                      sampleRate](ChannelRecognizer& self) mutable {
        if (self.m_capture)
            return;  // device mode: the channel hears its own input
        if (self.m_whisperTranscriber)
            self.m_whisperTranscriber->appendExternalSamples(std::move(samples), sampleRate);
        else if (self.m_sherpaTranscriber)
            self.m_sherpaTranscriber->transcriber().appendExternalSamples(std::move(samples),
                                                                          sampleRate);
    });
}

bool ChannelRecognizer::hasTranscriber() const {
    bool present = false;
    m_queue->sync([&] { present = activeTranscriber() != nullptr; });
    return present;
}

OfflineTranscriber* ChannelRecognizer::activeTranscriber() const {
    if (m_whisperTranscriber)
        return m_whisperTranscriber.get();
    if (m_sherpaTranscriber)
        return &m_sherpaTranscriber->transcriber();
    return nullptr;
}

void ChannelRecognizer::runStart(MultiChannelEngineKind engine, const QString& locale, Mode mode,
                                 const std::optional<QString>& deviceUID,
                                 std::optional<int> channelNumber) {
    // A second start queued before the first one was published must not replace (and so
    // orphan) the transcriber that already runs.
    if (activeTranscriber())
        return;
    const QString tag = m_channelIdText.left(8);
    const std::optional<SherpaOnnxBackend> backend = sherpaBackend(engine);

    if (mode == Mode::external) {
        if (!makeTranscriber(engine, locale))
            return;
        startSegmentation();
        std::weak_ptr<ChannelRecognizer> weak = weak_from_this();
        MainThread::post([weak] {
            if (auto strong = weak.lock())
                strong->setListening(true);
        });
        if (backend)
            qCInfo(lcSherpaOnnx).noquote()
                << QStringLiteral("Wendrel 外部 PCM 已绑定(%1) 逻辑通道=%2")
                       .arg(backend->displayName(), tag);
        else
            qCInfo(lcWhisper).noquote()
                << QStringLiteral("Wendrel 外部 PCM 已绑定 Whisper 逻辑通道=%1").arg(tag);
        return;
    }

    // Without an audio layer handed in there is no device to open; such a recogniser
    // serves external PCM only.
    if (!m_environment.hardware) {
        Console::line(
            QStringLiteral("❌ 通道 %1 CoreAudio 启动失败，无法开始识别").arg(m_channelIdText));
        return;
    }
    AudioHardware& hardware = *m_environment.hardware;
    auto capture = m_environment.clock
                       ? std::make_unique<PulseAudioInput>(hardware, *m_environment.clock)
                       : std::make_unique<PulseAudioInput>(hardware);
    if (!makeTranscriber(engine, locale))
        return;  // the platform engine has no transcriber here
    auto feed = std::make_shared<CaptureFeed>();
    feed->transcriber.store(activeTranscriber());
    capture->onAudioData = [feed](std::span<const float> samples) {
        const double rate = feed->sampleRate.load(std::memory_order_acquire);
        OfflineTranscriber* transcriber = feed->transcriber.load(std::memory_order_acquire);
        // Until start() has told the rate, cycles are dropped: a few milliseconds at most.
        if (rate > 0 && transcriber)
            transcriber->handleCapturedAudio(samples.data(), samples.size(), rate);
    };
    // Main thread: the lost stream is handled on the recogniser's queue.
    std::weak_ptr<ChannelRecognizer> lostWeak = weak_from_this();
    capture->onStreamLost = [lostWeak](int status) {
        if (auto strong = lostWeak.lock())
            strong->m_queue->async(
                lostWeak, [status](ChannelRecognizer& self) { self.handleCaptureLost(status); });
    };
    m_capture = std::move(capture);
    m_feed = feed;
    m_deviceUID = deviceUID;
    m_channelNumber = channelNumber;
    if (!m_capture->start(deviceUID, channelNumber, 0)) {
        Console::line(
            QStringLiteral("❌ 通道 %1 CoreAudio 启动失败，无法开始识别").arg(m_channelIdText));
        releaseAll();
        std::weak_ptr<ChannelRecognizer> weak = weak_from_this();
        MainThread::post([weak] {
            if (auto strong = weak.lock())
                strong->setListening(false);
        });
        return;
    }
    const double rate = m_capture->streamSampleRate();
    feed->sampleRate.store(rate, std::memory_order_release);
    const QString device = deviceUID.value_or(QStringLiteral("默认输入设备"));
    const QString input =
        channelNumber ? QString::number(*channelNumber) : QStringLiteral("1(默认)");
    if (backend)
        qCInfo(lcSherpaOnnx).noquote()
            << QStringLiteral("CoreAudio 已绑定(%1) 逻辑通道=%2 设备=%3 输入通道=%4 fs=%5")
                   .arg(backend->displayName(), tag, device, input, QString::number(rate, 'f', 6));
    else
        qCInfo(lcWhisper).noquote()
            << QStringLiteral("CoreAudio 已绑定 逻辑通道=%1 设备=%2 输入通道=%3 fs=%4")
                   .arg(tag, device, input, QString::number(rate, 'f', 6));
    startSegmentation();
    std::weak_ptr<ChannelRecognizer> weak = weak_from_this();
    MainThread::post([weak] {
        if (auto strong = weak.lock())
            strong->setListening(true);
    });
}

bool ChannelRecognizer::makeTranscriber(MultiChannelEngineKind engine, const QString& locale) {
    if (!isOfflineEngine(engine))
        return false;
    OfflineTranscriber::Options options;
    options.channelId = m_channelId;
    options.locale = locale;
    options.noiseGateThreshold = m_noiseGateThreshold;
    options.intercomOptimizationEnabled = m_intercomOptimizationEnabled;
    options.clock = m_environment.clock;
    options.toolQueue = m_environment.toolQueue;
    options.queue = m_queue;  // one thread per channel

    std::shared_ptr<OfflineTranscriber> transcriber;
    if (m_environment.transcriberFactory) {
        m_whisperTranscriber = m_environment.transcriberFactory(engine, options);
        transcriber = m_whisperTranscriber;
        if (!transcriber)
            return false;
    } else if (const std::optional<SherpaOnnxBackend> backend = sherpaBackend(engine)) {
        m_sherpaTranscriber = SherpaCLITranscriber::create(*backend, options);
        transcriber = m_sherpaTranscriber->sharedTranscriber();
    } else {
        m_whisperTranscriber = WhisperCLITranscriber::create(options);
        transcriber = m_whisperTranscriber;
    }
    m_engine = engine;

    // The transcriber calls these on the main thread. Texts and errors take one more turn
    // of the main loop, so they act after whatever the transcriber posted with them.
    std::weak_ptr<ChannelRecognizer> weak = weak_from_this();
    transcriber->onPartialText = [weak](const QString& text) {
        MainThread::post([weak, text] {
            if (auto strong = weak.lock())
                strong->relayPartial(text);
        });
    };
    transcriber->onText = [weak](const QString& text) {
        MainThread::post([weak, text] {
            if (auto strong = weak.lock())
                strong->relayFinal(text);
        });
    };
    transcriber->onError = [weak](const QString& message) {
        MainThread::post([weak, message] {
            if (auto strong = weak.lock())
                strong->relayError(message);
        });
    };
    transcriber->onStatus = [weak](const QString& line) {
        if (auto strong = weak.lock(); strong && strong->onWhisperStatus)
            strong->onWhisperStatus(line);
    };
    transcriber->onChunkRMS = [weak](float level) {
        if (auto strong = weak.lock(); strong && strong->onInputChunkRMS)
            strong->onInputChunkRMS(level);
    };
    return true;
}

void ChannelRecognizer::startSegmentation() {
    if (m_sherpaTranscriber)
        m_sherpaTranscriber->startSegmentation();
    else if (m_whisperTranscriber)
        m_whisperTranscriber->startSegmentation();
}

void ChannelRecognizer::releaseAll() {
    // The capture first: once its stop() returns the input thread no longer calls into the
    // transcriber, which may then be stopped and released.
    if (m_capture)
        m_capture->stop();
    if (m_feed)
        m_feed->transcriber.store(nullptr, std::memory_order_release);
    if (m_whisperTranscriber) {
        OfflineTranscriber& transcriber = *m_whisperTranscriber;
        transcriber.queue().sync([&transcriber] { transcriber.stop(); });
        m_whisperTranscriber.reset();
    }
    if (m_sherpaTranscriber) {
        SherpaCLITranscriber& sherpa = *m_sherpaTranscriber;
        sherpa.transcriber().queue().sync([&sherpa] { sherpa.stop(); });
        m_sherpaTranscriber.reset();
    }
    m_capture.reset();
    m_feed.reset();
    m_engine.reset();
}

void ChannelRecognizer::handleCaptureLost(int status) {
    // A stop or a new capture since the loss leaves nothing to do.
    if (!m_capture || m_capture->isRunning() || !activeTranscriber())
        return;
    m_capture->stop();
    Console::line(QStringLiteral("❌ 通道 %1 输入设备已断开，等待设备恢复 (status: %2)")
                      .arg(m_channelIdText)
                      .arg(status));
    // A capture ran, so the audio layer was handed in.
    m_environment.hardware->startDeviceNotifications();
    std::weak_ptr<ChannelRecognizer> weak = weak_from_this();
    MainThread::post([weak, status] {
        if (auto strong = weak.lock()) {
            strong->setListening(false);
            strong->m_lostInputError = strong->relayError(
                QStringLiteral("输入设备已断开，等待设备恢复 (status: %1)").arg(status));
            strong->watchForDeviceReturn();
        }
    });
}

void ChannelRecognizer::watchForDeviceReturn() {
    if (m_deviceWatcher)
        return;
    m_deviceWatcher = std::unique_ptr<QObject, void (*)(QObject*)>(
        new QObject, [](QObject* object) { object->deleteLater(); });
    std::weak_ptr<ChannelRecognizer> weak = weak_from_this();
    NotificationCenter::defaultCenter().observe(
        QStringLiteral("AudioDevicesChanged"), m_deviceWatcher.get(), [weak](const Notification&) {
            if (auto strong = weak.lock())
                strong->m_queue->async(weak, [](ChannelRecognizer& self) { self.recapture(); });
        });
}

void ChannelRecognizer::recapture() {
    if (!m_capture || m_capture->isRunning() || !m_feed || !activeTranscriber())
        return;
    if (!m_capture->start(m_deviceUID, m_channelNumber, 0))
        return;  // still away: the next device change tries again
    m_feed->sampleRate.store(m_capture->streamSampleRate(), std::memory_order_release);
    Console::line(QStringLiteral("✅ 通道 %1 输入设备已恢复，继续识别").arg(m_channelIdText));
    std::weak_ptr<ChannelRecognizer> weak = weak_from_this();
    MainThread::post([weak] {
        if (auto strong = weak.lock()) {
            strong->m_deviceWatcher.reset();
            strong->setListening(true);
            const QString lost = std::exchange(strong->m_lostInputError, QString());
            if (!lost.isEmpty() && strong->onErrorCleared)
                strong->onErrorCleared(lost);
        }
    });
}

void ChannelRecognizer::setListening(bool listening) {
    m_isListening.store(listening);
}

void ChannelRecognizer::relayPartial(const QString& text) {
    m_recognizedText = text;
    if (onLivePartial)
        onLivePartial(m_channelId, text);
}

void ChannelRecognizer::relayFinal(const QString& text) {
    m_recognizedText = text;
    if (text.isEmpty() || text == m_lastFinalizedEmitted)
        return;
    m_lastFinalizedEmitted = text;
    if (onFinalizedText)
        onFinalizedText(text, m_channelId);
}

QString ChannelRecognizer::relayError(const QString& message) {
    const QString whole =
        QStringLiteral("通道 ") + m_channelIdText.left(6) + QStringLiteral(": ") + message;
    if (onError)
        onError(whole);
    return whole;
}
