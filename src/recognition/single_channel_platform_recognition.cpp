/*
 * Runs speech recognition on the first channel of the default input and passes the text to the
 * recogniser. Captured audio is cut into blocks, quiet blocks are dropped, and the rest goes
 * through a ring to the pump, which appends it to the current request. The service's results
 * return by way of the main thread to handleResult(), and a pause in new text ends the segment.
 * m_generation tells the current task's results from older ones. m_gate lets service callbacks and
 * tasks posted by postToMain() find out whether this object still exists.
 */
#include "recognition/single_channel_platform_recognition.h"

#include <chrono>
#include <cmath>

#include "automation/automation_manager.h"
#include "model/channel_manager.h"
#include "platform/audio_hardware.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_task.h"
#include "recognition/handed_in.h"
#include "recognition/noise_gate.h"
#include "recognition/pulse_audio_input.h"
#include "recognition/speech_recognizer.h"

namespace {

constexpr const char* kPathName = "SingleChannelPlatformRecognition";

// Room for about 1.4 s of gated blocks at 48 kHz between the audio thread and the pump.
constexpr std::size_t kRingSamples = 65536;

const QString kRecognizerUnavailable = QStringLiteral(
    "语音识别器不可用。请检查：\n1. 网络连接（如果需要在线识别）\n2. "
    "语言包是否已下载\n3. 系统设置中的语音识别权限");

double seconds(Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::optional<QUuid> activeChannel(SpeechRecognizer& recognizer) {
    ChannelManager* channels = recognizer.channelManager();
    // Having no channel manager gives the same answer as having no active channel.
    return channels ? channels->activeChannelId() : std::nullopt;
}
}  // namespace

// The block, ring and pump buffers are allocated here, so the audio callback has its storage
// ready. A missing clock becomes the system clock, and a missing term source becomes a function
// returning an empty list, so requestOptions() can call it without a test.
SingleChannelPlatformRecognition::SingleChannelPlatformRecognition(Dependencies dependencies)
    : m_service(
          requireHandedIn(std::move(dependencies.speechService), kPathName, "speech service")),
      m_hardware(*requireHandedIn(dependencies.hardware, kPathName, "audio hardware")),
      m_clock(dependencies.clock ? *dependencies.clock : Clock::system()),
      m_contextualStrings(dependencies.contextualStrings
                              ? std::move(dependencies.contextualStrings)
                              : std::function<QStringList()>([] { return QStringList(); })),
      m_block(std::make_unique<float[]>(kTapFrames)),
      m_ring(kRingSamples),
      m_pumpBuffer(kTapFrames),
      m_pump([this] { pumpBlocks(); }, [this] { return m_ring.readAvailable() > 0; }) {
    m_gate->owner = this;
}

// The closure holds its own share of the gate, which may therefore outlive this object. The mutex
// stays locked while the task runs, so the destructor waits for a running task, and a task that
// comes later is skipped.
void SingleChannelPlatformRecognition::postToMain(SpeechRecognizer& recognizer,
                                                  std::function<void()> task) {
    MainThread::post(&recognizer, [gate = m_gate, task = std::move(task)] {
        std::lock_guard lock(gate->mutex);
        if (gate->owner)
            task();
    });
}

SingleChannelPlatformRecognition::~SingleChannelPlatformRecognition() {
    {
        // Clearing the owner comes first: from here on no gated callback enters the object while
        // its parts are taken down. The lock is released before cancel(), so a handler called
        // during the cancel can take it and finds no owner.
        std::lock_guard lock(m_gate->mutex);
        m_gate->owner = nullptr;
    }
    stopCapture();
    if (m_task)
        m_task->cancel();
}

// --- Pure helpers ---

float SingleChannelPlatformRecognition::bufferRMS(std::span<const float> samples) {
    return NoiseGate::levelOf(samples);
}

// Raises slow rates to the minimum and leaves the others: 8000 becomes 16000, 44100 stays 44100.
double SingleChannelPlatformRecognition::tapSampleRate(double inputRate) {
    return inputRate < kMinimumTapRate ? kMinimumTapRate : inputRate;
}

bool SingleChannelPlatformRecognition::isNoSpeechError(const MurmelotError& error) {
    // A cancelled task heard nothing it will report either.
    return SpeechServiceError::isNoSpeech(error) ||
           SpeechServiceError::is(error, SpeechServiceError::canceled);
}

// m_input is set after a successful start, and its isRunning() turns false when the stream ends by
// itself, so a lost device counts as not capturing.
bool SingleChannelPlatformRecognition::isCapturing() const {
    return m_input && m_input->isRunning();
}

// --- Audio ---

void SingleChannelPlatformRecognition::receiveAudio(std::span<const float> samples) noexcept {
    // Cycles of varying length are regrouped into blocks of kTapFrames, and a remainder waits in
    // m_block for the next call. If a block were 1000 frames and cycles 512, the first call would
    // store 512; the second would add 488, complete the block and keep 24.
    while (!samples.empty()) {
        const std::size_t take = std::min(samples.size(), kTapFrames - m_blockFill);
        std::copy_n(samples.data(), take, m_block.get() + m_blockFill);
        m_blockFill += take;
        samples = samples.subspan(take);
        if (m_blockFill < kTapFrames)
            return;
        m_blockFill = 0;
        const std::span<const float> block(m_block.get(), kTapFrames);
        // The level is judged over the whole block, which is passed on or dropped as one piece; a
        // block exactly at the threshold passes.
        if (bufferRMS(block) >= kLevelThreshold) {
            m_ring.write(block);
            // Appending is left to the pump because it takes m_requestMutex, and the audio thread
            // must not wait for a lock.
            m_pump.notify();
        }
    }
}

void SingleChannelPlatformRecognition::pumpBlocks() {
    // Reads until the ring is empty, so one wake-up can serve several blocks. The mutex is taken
    // anew for each read, so publishRequest() waits for one append at most.
    while (m_ring.readAvailable() > 0) {
        const std::size_t count = m_ring.read(m_pumpBuffer);
        std::lock_guard lock(m_requestMutex);
        // Between a task's end and the next one the blocks have no request and are dropped.
        if (m_request)
            m_request->append(std::span<const float>(m_pumpBuffer.data(), count), m_requestRate);
    }
}

bool SingleChannelPlatformRecognition::startCapture() {
    // Drops a partial block left by an earlier capture, which would otherwise be joined to the new
    // audio.
    m_blockFill = 0;
    auto input = std::make_unique<PulseAudioInput>(m_hardware, m_clock);
    input->onAudioData = [this](std::span<const float> samples) { receiveAudio(samples); };
    // The capture stays in a local until it runs as wanted, so a failed start leaves m_input as it
    // was.
    if (!input->start(std::nullopt, 1, 0))
        return false;
    // A source slower than 16 kHz is captured at 16 kHz instead (the server resamples).
    if (input->streamSampleRate() < kMinimumTapRate) {
        // start() refuses a capture that is already running, so it has to be stopped before the
        // second try. A device at 8000 Hz is thus opened at its own rate, stopped, and started
        // again at 16000.
        input->stop();
        if (!input->start(std::nullopt, 1, kMinimumTapRate))
            return false;
    }
    m_captureRate = input->streamSampleRate();
    {
        // Set before the pump starts, so the first block is appended with this capture's rate and
        // not the previous one's.
        std::lock_guard lock(m_requestMutex);
        m_requestRate = m_captureRate;
    }
    m_input = std::move(input);
    m_pump.start();
    return true;
}

void SingleChannelPlatformRecognition::stopCapture() {
    // The order matters: with the input stopped nothing writes to the ring, and with the pump
    // stopped nothing else reads it, so it can be emptied here. It is also used after a failed
    // start, when m_input may be null.
    if (m_input) {
        m_input->stop();
        m_input.reset();
    }
    m_pump.stop();
    // Whatever the pump left in the ring belongs to no request any more.
    while (m_ring.readAvailable() > 0)
        m_ring.read(m_pumpBuffer);
    publishRequest(nullptr);
}

void SingleChannelPlatformRecognition::publishRequest(
    std::shared_ptr<SpeechServiceBufferRequest> request) {
    std::shared_ptr<SpeechServiceBufferRequest> previous;
    {
        // The pump appends under this same mutex, so after the exchange no block can reach the old
        // request. Its endAudio() is then called outside the lock and does not hold up the pump.
        // Passing null ends the old request without a successor.
        std::lock_guard lock(m_requestMutex);
        previous = std::exchange(m_request, std::move(request));
    }
    if (previous)
        previous->endAudio();
}

SpeechRequestOptions SingleChannelPlatformRecognition::requestOptions(SpeechRecognizer& recognizer,
                                                                      const QString& locale) const {
    SpeechRequestOptions options;
    options.shouldReportPartialResults = true;
    options.contextualStrings = m_contextualStrings();
    // On-device recognition is required when offline mode is on and the service supports it for
    // this locale. Offline mode alone does not set it.
    options.requiresOnDeviceRecognition =
        recognizer.isOfflineMode() && m_service->supportsOnDeviceRecognition(locale);
    options.taskHint = SpeechTaskHint::dictation;
    return options;
}

// --- Start, tasks and teardown (audio queue) ---

void SingleChannelPlatformRecognition::start(SpeechRecognizer& recognizer) {
    {
        // The mark is set for attempts that fail later too, so a quick retry is ignored. An
        // ignored call does not move the mark, so repeated calls cannot extend the wait.
        // tearDown() clears it.
        const double now = seconds(m_clock.uptime());
        std::lock_guard lock(m_throttleMutex);
        if (m_lastStartAt && now - *m_lastStartAt < kStartThrottleSec)
            return;
        m_lastStartAt = now;
    }
    if (isCapturing())
        return;

    const std::optional<QString> locale = recognizer.recognizerLocale();
    if (!locale || !m_service->isAvailable(*locale)) {
        postToMain(recognizer,
                   [&recognizer] { recognizer.setErrorMessage(kRecognizerUnavailable); });
        if (locale)
            m_service->reportModelLocations(*locale);
        return;
    }
    // Published before the capture starts, so blocks that arrive ahead of the task already have a
    // request to go to. startTask() then picks up this same request.
    publishRequest(
        std::make_shared<SpeechServiceBufferRequest>(requestOptions(recognizer, *locale)));
    if (!startCapture()) {
        // Nothing is left behind: the next Start begins afresh.
        stopCapture();
        postToMain(recognizer, [&recognizer] {
            recognizer.setErrorMessage(QStringLiteral("音频引擎启动失败: ") +
                                       QStringLiteral("默认输入无法采集"));
        });
        return;
    }
    m_listening = true;
    postToMain(recognizer, [&recognizer] {
        recognizer.setListening(true);
        recognizer.setErrorMessage(std::nullopt);
    });
    startTask(recognizer, *locale, false);
    // Posted because the silence timer belongs to the main thread. With no text recognised yet,
    // this just removes an old timer.
    postToMain(recognizer, [this, &recognizer] { restartSilenceTimer(recognizer); });
}

void SingleChannelPlatformRecognition::startTask(SpeechRecognizer& recognizer,
                                                 const QString& locale, bool restarted) {
    std::shared_ptr<SpeechServiceBufferRequest> request;
    {
        std::lock_guard lock(m_requestMutex);
        request = m_request;
    }
    // The number is drawn before the task exists, so that its handler can carry it. Raising it
    // also makes every earlier task's results stale.
    const quint64 generation = ++m_generation;
    SpeechRecognizer* target = &recognizer;
    m_task = m_service->startBufferTask(
        locale, request,
        [gate = m_gate, target, generation, restarted](const std::optional<SpeechResult>& result,
                                                       const std::optional<MurmelotError>& error) {
            // Service thread: only hands the call to the main thread, and only while this
            // path (and so the recogniser that owns it) exists.
            std::lock_guard lock(gate->mutex);
            if (!gate->owner)
                return;
            // The result and error arrive as references, so the closure copies them for the later
            // call. The gate is checked again there, since the object may be destroyed in between.
            MainThread::post(target, [gate, target, generation, restarted, result, error] {
                std::lock_guard lock(gate->mutex);
                if (gate->owner)
                    gate->owner->handleResult(*target, generation, restarted, result, error);
            });
        });
}

void SingleChannelPlatformRecognition::restart(SpeechRecognizer& recognizer) {
    // The speech recogniser calls this on its audio queue (also while that queue winds
    // down, when the queue itself must not be asked); a main-thread caller is moved there.
    if (MainThread::isCurrent()) {
        recognizer.audioQueue().async([this, &recognizer] { restart(recognizer); });
        return;
    }
    if (!m_listening || !isCapturing()) {
        Console::line(QStringLiteral(
            "⚠️ 无法重启识别：不在监听状态或音频引擎未运行"));
        return;
    }
    // Each segment gets the recogniser for the locale current now (a main-thread
    // decision), then its task is replaced here.
    postToMain(recognizer, [this, &recognizer] {
        recognizer.updateRecognizer(activeChannel(recognizer));
        recognizer.audioQueue().async([this, &recognizer] { replaceRecognitionTask(recognizer); });
    });
}

void SingleChannelPlatformRecognition::endSegment() {
    // As when the silence timer ends a segment: the task's later words are dropped, so the
    // text Stop publishes never comes back as live text before the teardown cancels it.
    ++m_generation;
}

void SingleChannelPlatformRecognition::replaceRecognitionTask(SpeechRecognizer& recognizer) {
    if (!m_listening)
        return;  // stopped meanwhile
    // The old task is made stale before it is cancelled, so nothing it reports on the way out is
    // shown. startTask() raises the number again: a task numbered 5 is stale at 6 and the new one
    // gets 7. Gaps do no harm, because numbers are compared for equality only.
    ++m_generation;
    // The capture keeps running through the change of task; blocks pumped until the next
    // publishRequest() are dropped.
    publishRequest(nullptr);
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    const std::optional<QString> locale = recognizer.recognizerLocale();
    if (!locale || !m_service->isAvailable(*locale)) {
        Console::line(QStringLiteral("⚠️ 语音识别器不可用"));
        if (locale)
            m_service->reportModelLocations(*locale);
        failRestart(recognizer, QStringLiteral("语音识别器不可用"));
        return;
    }
    // Checked again although restart() did so, because the device may have gone away while the
    // work passed through the main thread.
    if (!isCapturing()) {
        Console::line(QStringLiteral("⚠️ 音频引擎未运行，无法重启识别"));
        failRestart(recognizer, QStringLiteral("音频引擎未运行，无法重启识别"));
        return;
    }
    publishRequest(
        std::make_shared<SpeechServiceBufferRequest>(requestOptions(recognizer, *locale)));
    // The true tells handleResult() to keep quiet about a requestEnded error, which is expected
    // after a replacement.
    startTask(recognizer, *locale, true);
    postToMain(recognizer, [this, &recognizer] {
        restartSilenceTimer(recognizer);
        Console::line(QStringLiteral("✅ 识别已重新启动，继续监听..."));
    });
}

void SingleChannelPlatformRecognition::failRestart(SpeechRecognizer& recognizer,
                                                   const QString& why) {
    // Listening without a task would show a running recogniser that hears nothing.
    m_listening = false;
    stopCapture();
    postToMain(recognizer, [&recognizer, why] {
        recognizer.setErrorMessage(why);
        recognizer.setListening(false);
    });
}

void SingleChannelPlatformRecognition::tearDown(SpeechRecognizer& recognizer) {
    ++m_generation;
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    stopCapture();
    m_listening = false;
    {
        std::lock_guard lock(m_throttleMutex);
        // Lets a Start that directly follows a Stop through the throttle.
        m_lastStartAt.reset();
    }
    // The timer is released on the main thread, where it is set. Should it fire before that, the
    // raised generation makes it do nothing.
    postToMain(recognizer, [this] { m_silenceTimer.reset(); });
}

// --- Results and the silence timer (main thread) ---

void SingleChannelPlatformRecognition::handleResult(SpeechRecognizer& recognizer,
                                                    quint64 generation, bool restarted,
                                                    const std::optional<SpeechResult>& result,
                                                    const std::optional<MurmelotError>& error) {
    if (generation != m_generation.load())
        return;  // a cancelled or replaced task
    if (result) {
        const QString text = result->formattedString;
        // Compared before the text is handed over. A service that repeats the same partial text
        // must not put off the end of the segment, so the timer restarts for changed text alone.
        const bool changed = text != recognizer.recognizedText();
        recognizer.setLiveText(text);
        if (changed)
            restartSilenceTimer(recognizer);
        if (AutomationManager* automation = recognizer.automationManager())
            automation->checkRecognizedText(text, activeChannel(recognizer), result->isFinal);
    }
    // One call may bring both a result and an error, so the error is looked at after the text has
    // been used.
    if (!error)
        return;
    if (SpeechServiceError::is(*error, SpeechServiceError::serviceLimited)) {
        recognizer.setErrorMessage(
            QStringLiteral("本地语音识别服务暂时不可用（1101），请关闭离线模式或稍后重试"));
        return;
    }
    if (isNoSpeechError(*error))
        return;
    // A replaced task ends with this code whichever layer reports it.
    if (restarted && error->code == SpeechServiceError::requestEnded)
        return;
    recognizer.setErrorMessage(QStringLiteral("识别错误: ") + error->description);
}

void SingleChannelPlatformRecognition::restartSilenceTimer(SpeechRecognizer& recognizer) {
    // The old timer goes first, so empty text leaves none armed and silence before the first word
    // ends no segment. Each change begins the 700 ms anew: text at 0 ms that changes at 500 ms is
    // finalised at about 1200 ms.
    m_silenceTimer.reset();
    if (recognizer.recognizedText().isEmpty())
        return;
    const quint64 generation = m_generation.load();
    m_silenceTimer = m_clock.singleShot(std::chrono::milliseconds(700), &recognizer,
                                        [this, &recognizer, generation] {
                                            // A timer armed for a task that has since ended (Stop)
                                            // finalises nothing.
                                            if (generation != m_generation.load())
                                                return;
                                            // From here on the task's words belong to the finished
                                            // segment: anything it still says is dropped, so
                                            // nothing is published twice.
                                            ++m_generation;
                                            recognizer.finalizeCurrentSegment(true);
                                        });
}
