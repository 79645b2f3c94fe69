/*
 * Captures one channel of an audio source as mono float samples through a shared input stream.
 * start() resolves the source, validates channel and rate, prepares the buffers and subscribes;
 * from then on receiveChannel() passes samples to onAudioData. Failed cycles only update atomic
 * counters, which a repeating main-thread task turns into log lines, and the end of the stream is
 * handed to the main thread once. The callbacks have to be set before start(), since samples may
 * arrive before it returns.
 */
#include "recognition/pulse_audio_input.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/main_thread.h"

namespace {
constexpr double kMinimumSampleRate = 8000.0;
constexpr double kMaximumSampleRate = 384000.0;
constexpr std::chrono::seconds kRenderErrorInterval{1};
}  // namespace

PulseAudioInput::PulseAudioInput(AudioHardware& hardware)
    : PulseAudioInput(hardware, Clock::system()) {}

PulseAudioInput::PulseAudioInput(AudioHardware& hardware, Clock& clock)
    : m_hardware(hardware), m_clock(clock) {}

PulseAudioInput::~PulseAudioInput() {
    stop();
}

// Returns false with nothing left subscribed when a check fails, and also when a capture is
// already running, which then continues untouched.
bool PulseAudioInput::start(const std::optional<QString>& deviceUID,
                            std::optional<int> channelNumber, double sampleRate) {
    if (m_isRunning)
        return false;

    AudioHardwareResult<AudioSourceInfo> source;
    if (deviceUID) {
        // A named device that cannot be found is an error; there is no fallback to the default
        // source.
        source = m_hardware.source(*deviceUID);
        if (!source.ok()) {
            Console::line(QStringLiteral("❌ 无法找到设备 UID: ") +
                          Console::outsideText(*deviceUID));
            return false;
        }
    } else {
        const auto defaultUid = m_hardware.defaultSourceUid();
        if (!defaultUid.ok())
            Console::line(
                QStringLiteral("❌ 无法获取默认输入设备 (status: %1)").arg(defaultUid.status));
        if (defaultUid.ok() && !defaultUid.value.isEmpty())
            source = m_hardware.source(defaultUid.value);
        if (!defaultUid.ok() || defaultUid.value.isEmpty() || !source.ok()) {
            Console::line(QStringLiteral("❌ 无法获取默认输入设备"));
            return false;
        }
    }
    if (source.value.inputStreamCount <= 0 || source.value.inputBufferChannels.isEmpty()) {
        Console::line(QStringLiteral("❌ 无法获取设备格式 (status: %1)").arg(source.status));
        return false;
    }

    int deviceChannels = 0;
    // Channels are summed over the buffers: two buffers of 2 make 4. A sum below 2 is treated as
    // mono.
    for (int channels : source.value.inputBufferChannels)
        deviceChannels += channels;
    if (deviceChannels < 2)
        deviceChannels = 1;

    int index = 0;
    if (channelNumber) {
        // Callers count channels from 1, the stream from 0: on a device with 4 channels, 3 gives
        // index 2 and 5 is refused. Without a number the first channel is used.
        const int n = *channelNumber;
        if (n < 1 || n > deviceChannels) {
            Console::line(QStringLiteral("❌ 通道 %1 无效，当前设备仅有 %2 路输入")
                              .arg(n)
                              .arg(deviceChannels));
            return false;
        }
        index = n - 1;
    }
    m_extractChannelIndex = index;

    // A rate of zero or less means the source's own, so 0 on a 48000 Hz source requests 48000. The
    // range check covers either origin.
    const double rate = sampleRate > 0 ? sampleRate : source.value.sampleRate;
    if (!std::isfinite(rate) || rate < kMinimumSampleRate || rate > kMaximumSampleRate) {
        Console::line(QStringLiteral("❌ 采样率无效: %1 Hz (允许 8000–384000 Hz)").arg(rate));
        return false;
    }

    // Every buffer the audio thread touches exists before the stream opens.
    m_monoBuffer = std::make_unique<float[]>(kMonoBufferFrames);
    // Shared with the reporter task below, which keeps its own reference and so never needs this
    // object.
    m_renderErrors = std::make_shared<RenderErrors>();

    AudioInputRequest request;
    request.uid = source.value.uid;
    request.sampleRate = rate;
    request.channels = deviceChannels;
    request.fragmentFrames = kPreferredCycleFrames;
    AudioChannelSubscriber subscriber;
    subscriber.channelIndex = index;
    subscriber.destination = m_monoBuffer.get();
    subscriber.destinationFrames = kMonoBufferFrames;
    subscriber.receiver = this;
    // Set before the subscription: the stream may already be running and call at once.
    m_deviceLabel = source.value.uid;
    // Each start gets a fresh object, so a stream end still queued from an earlier capture cannot
    // be taken for this one's.
    m_streamEnd = std::make_shared<StreamEnd>();
    SharedAudioInputRegistry::SubscribeResult opened =
        m_hardware.sharedInputs().subscribe(request, subscriber);
    if (!opened.subscription) {
        if (opened.failure == AudioInputFailure::cannotCreate)
            Console::line(
                QStringLiteral("❌ 无法创建 AudioUnit 实例 (status: %1)").arg(opened.status));
        else
            Console::line(QStringLiteral("❌ 无法启动 AudioUnit (status: %1)").arg(opened.status));
        releaseBuffers();
        return false;
    }
    // The format is fixed for the stream's life, so it is checked once here, not per cycle.
    if (!opened.format.isFloat || !opened.format.isInterleaved) {
        Console::line(QStringLiteral("⚠️ 暂仅支持 Float PCM，当前格式 flags: %1")
                          .arg(opened.format.formatFlags));
        // The subscription goes first because the stream writes into the buffer released next.
        opened.subscription.reset();
        releaseBuffers();
        return false;
    }
    m_subscription = std::move(opened.subscription);
    m_captureStreamFormat = opened.format;
    m_streamSampleRate = opened.format.sampleRate;
    m_isRunning = true;

    // Render failures are counted on the audio thread and reported from the main thread,
    // at most one line per second.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The reported count is a plain field because only this main-thread task touches it. Five
        // failures within one second produce a single line with the latest status. Without an
        // application object failures are counted but not printed.
        m_renderErrorReporter = m_clock.repeating(
            kRenderErrorInterval, kRenderErrorInterval, app, [errors = m_renderErrors] {
                const std::uint64_t failures = errors->failures.load(std::memory_order_relaxed);
                if (failures == errors->reported)
                    return;
                errors->reported = failures;
                Console::line(
                    QStringLiteral(
                        "❌ AudioUnitRender 失败 (status: %1, requestedBus: 1, callbackBus: 1)")
                        .arg(errors->lastStatus.load(std::memory_order_relaxed)));
            });
    }

    Console::line(
        QStringLiteral("✅ CoreAudio 输入已启动 - 设备: %1, 使用输入通道: %2, 设备 %3 "
                       "路, 抽取索引 %4")
            .arg(deviceUID ? Console::outsideText(*deviceUID) : QStringLiteral("默认"),
                 channelNumber ? QString::number(*channelNumber) : QStringLiteral("默认(第 1 路)"))
            .arg(m_captureStreamFormat.channels)
            .arg(m_extractChannelIndex));
    return true;
}

void PulseAudioInput::stop() {
    if (!m_isRunning)
        return;
    m_renderErrorReporter.reset();
    // Cleared before anything is released, so a stream-loss report already posted to the main
    // thread finds the capture outdated and stays silent.
    if (m_streamEnd)
        m_streamEnd->current.store(false);
    // Once the subscription is released no cycle writes into or calls this capture, so the
    // buffers can go; the stream closes when this was its last capture.
    m_subscription.reset();
    releaseBuffers();
    m_isRunning = false;
    Console::line(QStringLiteral("🛑 CoreAudio 输入已停止"));
}

void PulseAudioInput::releaseBuffers() {
    m_monoBuffer.reset();
    m_renderErrors.reset();
}

// Runs in the audio cycle, so onAudioData should not block. The method is noexcept: an exception
// leaving the callback would end the program.
void PulseAudioInput::receiveChannel(std::span<const float> samples) noexcept {
    if (onAudioData)
        onAudioData(samples);
}

void PulseAudioInput::receiveStreamEnd(int status) noexcept {
    const std::shared_ptr<StreamEnd> end = m_streamEnd;
    // The exchange lets only the first report through; a repeated one returns here.
    if (!end || end->ended.exchange(true))
        return;
    // Not an audio cycle: the one hand-over to the main thread may allocate.
    MainThread::post([end, status, uid = m_deviceLabel, callback = onStreamLost] {
        if (!end->current.load())
            return;
        Console::line(QStringLiteral("❌ 输入设备已断开: %1 (status: %2)")
                          .arg(Console::outsideText(uid))
                          .arg(status));
        if (callback)
            callback(status);
    });
}

// Neither allocates nor logs, as it is called on the audio thread. Relaxed order is enough for
// figures that only feed a log line.
void PulseAudioInput::receiveFailure(int status) noexcept {
    if (RenderErrors* errors = m_renderErrors.get()) {
        errors->lastStatus.store(status, std::memory_order_relaxed);
        errors->failures.fetch_add(1, std::memory_order_relaxed);
    }
}
