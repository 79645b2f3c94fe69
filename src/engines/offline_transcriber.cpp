#include "engines/offline_transcriber.h"

#include <QFile>
#include <QSocketNotifier>
#include <bit>

#include "engines/offline_tool_queue.h"
#include "engines/segment_acceptance.h"
#include "engines/transcript_text_filters.h"
#include "engines/wav_writer.h"
#include "platform/console.h"
#include "platform/log_categories.h"
#include "platform/main_thread.h"
#include "platform/private_temp_dir.h"
#include "platform/serial_queue.h"
#include "platform/uuid_text.h"
#include "platform/wake_signal.h"

namespace {

using namespace std::chrono_literals;

// Only without a working wake signal (out of descriptors): the queue then polls.
constexpr Clock::Duration kFallbackDrainInterval = 10ms;
constexpr Clock::Duration kChunkRMSMinEmitInterval = 50ms;
constexpr Clock::Duration kBufferNoticeInterval = 6s;
constexpr Clock::Duration kQuietNoticeInterval = 8s;
constexpr Clock::Duration kDropNoticeInterval = 10s;
constexpr double kFrameSeconds = 0.02;
constexpr float kQuietPeak = 0.035f;

// Whether any of `count` samples reaches OfflineTranscriber::kSoundPeak in magnitude. On
// the capture thread for every block: compares the bit patterns without the sign (ordered
// as the magnitudes are for finite values; NaN counts as sound), which vectorises.
bool hasSound(const float* samples, std::size_t count) {
    const std::uint32_t limit = std::bit_cast<std::uint32_t>(OfflineTranscriber::kSoundPeak);
    std::uint32_t reached = 0;
    for (std::size_t i = 0; i < count; ++i)
        reached |= std::uint32_t((std::bit_cast<std::uint32_t>(samples[i]) & 0x7fffffffu) >= limit);
    return reached != 0;
}

Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

}  // namespace

std::shared_ptr<OfflineTranscriber> OfflineTranscriber::create(OfflineEngineProfile profile,
                                                               Options options,
                                                               RecognizeFunction recognize) {
    std::shared_ptr<OfflineTranscriber> made(
        new OfflineTranscriber(std::move(profile), std::move(options), std::move(recognize)));
    // The notifier must be made on the queue's thread. Waiting for it means the first wake
    // threshold is in place before any audio can arrive.
    made->m_queue->sync([&made] { made->watchWakeSignal(); });
    return made;
}

OfflineTranscriber::OfflineTranscriber(OfflineEngineProfile profile, Options options,
                                       RecognizeFunction recognize)
    : m_profile(std::move(profile)),
      m_channelId(options.channelId),
      m_channelIdText(uuidString(options.channelId)),
      m_locale(options.locale),
      m_invocationLevel(std::clamp(options.noiseGateThreshold, 0.001f, 0.05f)),
      m_speechThreshold(std::max(m_invocationLevel * m_profile.tuning.vadRMSScale, 0.001f)),
      m_clock(options.clock ? *options.clock : Clock::system()),
      m_toolQueue(options.toolQueue ? *options.toolQueue : offlineCLIQueue()),
      m_recognize(std::move(recognize)),
      m_queue(options.queue
                  ? std::move(options.queue)
                  : std::make_shared<SerialQueue>(m_profile.queueLabelPrefix + newUuidString())),
      m_wake(std::make_shared<WakeSignal>()),
      m_beforeSleep(std::move(options.beforeSleep)),
      m_pipeline(m_profile.tuning, m_speechThreshold, options.intercomOptimizationEnabled),
      m_chunkScratch(AudioBlockRing::kBlockFrames) {
    m_pipeline.setSegmentSink(
        [this](std::span<const float> segment, double rate, SegmentationPipeline::CutKind kind) {
            transcribeSegment(segment, rate, kind);
        });
}

OfflineTranscriber::~OfflineTranscriber() {
    for (std::unique_ptr<Timer>* timer : {&m_drainTimer, &m_segmentTimer, &m_streamTimer}) {
        if (*timer)
            (*timer)->cancel();
        timer->reset();
    }
    // The notifier belongs to the queue's thread and may be the one calling us (its slot
    // holds the transcriber only while it runs): it goes there, after this turn.
    if (QSocketNotifier* notifier = m_wakeNotifier)
        m_queue->async([notifier] { delete notifier; });
    // When this was the last owner of the queue and we are inside one of its tasks, the
    // queue cannot join its own thread: it then ends after that task and cleans up after
    // itself (the notifier with it); the tasks behind it hold this transcriber weakly and
    // would do nothing anyway.
    m_queue.reset();
}

const QLoggingCategory& OfflineTranscriber::log() const {
    return m_profile.logCategory ? m_profile.logCategory() : lcWhisper();
}

void OfflineTranscriber::handleCapturedAudio(const float* samples, std::size_t count,
                                             double sampleRate) {
    if (!samples || count == 0)
        return;
    const std::size_t dropped = m_captured.push(samples, count, sampleRate);
    if (dropped)
        m_capturedDropped.fetch_add(std::int64_t(dropped), std::memory_order_relaxed);
    m_samplesPushed += count - dropped;
    const bool sound = hasSound(samples, count);
    if (sound)
        m_soundEndsAt.store(m_samplesPushed, std::memory_order_relaxed);
    // Pairs with the same step in drainAndSleep(): both sides touch one atomic with a
    // read-modify-write, so one of them comes second and sees what the other wrote before
    // it: either the queue's check after arming sees this block, or this check sees the
    // new threshold and the armed signal. (A fence would do, but sanitizers cannot see it.)
    if (m_takeTimings.load(std::memory_order_relaxed))
        m_lastBlockCapturedNs.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                    std::memory_order_relaxed);
    m_handOverOrder.fetch_add(1, std::memory_order_seq_cst);
    if (wakeDue(m_wakeThreshold.load(std::memory_order_relaxed)) ||
        (sound && m_wakeOnSound.load(std::memory_order_relaxed)))
        m_wake->notify();
}

bool OfflineTranscriber::soundWaiting() const {
    return m_soundEndsAt.load(std::memory_order_relaxed) > m_samplesDrained;
}

bool OfflineTranscriber::wakeDue(std::size_t threshold) const {
    // Also when many tiny callbacks fill the chunk table before the threshold is reached.
    return m_captured.queuedSamples() >= threshold ||
           m_captured.queuedChunks() >= AudioBlockRing::kChunks / 2;
}

std::size_t OfflineTranscriber::idleWakeThreshold() const {
    // Well inside the ring, so the threshold is reached long before anything is dropped.
    const auto wanted = std::max<std::int64_t>(m_pipeline.samplesFor(kIdleWakeSeconds), 1);
    return std::min(std::size_t(wanted), AudioBlockRing::kCapacityFrames / 4);
}

std::size_t OfflineTranscriber::quietWakeThreshold() const {
    // Half the ring stays free for the time the queue takes to wake and drain.
    const auto wanted = std::max<std::int64_t>(m_pipeline.samplesFor(kQuietWakeSeconds), 1);
    return std::max(std::min(std::size_t(wanted), AudioBlockRing::kCapacityFrames / 2),
                    idleWakeThreshold());
}

void OfflineTranscriber::watchWakeSignal() {
    const std::weak_ptr<OfflineTranscriber> weak = weak_from_this();
    if (!m_wake->isValid()) {
        qCWarning(log()).noquote()
            << QStringLiteral("%1 通道 %2 无法创建唤醒描述符，改为每 10 ms 读取采集音频")
                   .arg(m_profile.engineLabel, channelTag());
        m_drainTimer = m_clock.repeating(kFallbackDrainInterval, kFallbackDrainInterval,
                                         m_queue->context(), [weak] {
                                             if (auto self = weak.lock())
                                                 self->drainCapturedAudio();
                                         });
        return;
    }
    m_wakeNotifier = new QSocketNotifier(m_wake->fd(), QSocketNotifier::Read, m_queue->context());
    QObject::connect(m_wakeNotifier, &QSocketNotifier::activated, m_wakeNotifier,
                     [weak, wake = m_wake] {
                         wake->clear();
                         if (auto self = weak.lock())
                             self->drainAndSleep();
                     });
    drainAndSleep();
}

void OfflineTranscriber::drainAndSleep() {
    drainCapturedAudio();
    if (m_beforeSleep)
        m_beforeSleep();
    // While an utterance or its hangover runs, every block matters at once: the block that
    // completes the hangover cuts the segment without waiting for more audio. Not while the
    // previous segment is being recognised: nothing can be cut before that ends (which may
    // take seconds behind a busy engine), and its end re-arms for every block.
    const bool everyBlock = m_pipeline.speechActive() && !m_pipeline.isTranscribing();
    // Silent: no sound in the audio drained lately, nor in any block waiting.
    const auto quietFor = std::int64_t(m_samplesDrained) -
                          std::int64_t(m_soundEndsAt.load(std::memory_order_relaxed));
    const bool silent = !everyBlock && quietFor >= m_pipeline.samplesFor(kQuietAfterSeconds);
    const std::size_t threshold = everyBlock ? 1
                                  : silent   ? quietWakeThreshold()
                                             : idleWakeThreshold();
    m_wakeOnSound.store(silent, std::memory_order_seq_cst);
    m_wakeThreshold.store(threshold, std::memory_order_seq_cst);
    m_wake->arm();
    m_handOverOrder.fetch_add(1, std::memory_order_seq_cst);
    // A block with sound that came in since the drain is taken now rather than with the
    // next wake-up: also one the capture pushed before it could see the flag above.
    if (!wakeDue(threshold) && !soundWaiting())
        return;
    // A block became due after the drain, possibly while the signal was not armed: take
    // it on the next turn of the queue, leaving other work of the queue its turn. A push
    // between arming and disarming may have signalled the kernel object already; that
    // signal is consumed with this turn, so it does not wake the queue once more later,
    // in the middle of the next stretch of audio.
    m_wake->disarm();
    m_queue->async(weak_from_this(), [](OfflineTranscriber& self) {
        self.m_wake->clear();
        self.drainAndSleep();
    });
}

void OfflineTranscriber::appendExternalSamples(std::vector<float> samples, double sampleRate) {
    if (samples.empty())
        return;
    // For the timings, samples handed in are captured when handed in and taken when their
    // task runs.
    const std::int64_t handedInNs =
        m_takeTimings.load(std::memory_order_relaxed)
            ? std::int64_t(std::chrono::steady_clock::now().time_since_epoch().count())
            : 0;
    m_queue->async(weak_from_this(), [samples = std::move(samples), sampleRate,
                                      handedInNs](OfflineTranscriber& self) mutable {
        if (handedInNs != 0) {
            self.m_drainStarted = std::chrono::steady_clock::now();
            self.m_drainBlockCaptured =
                SegmentTimings::TimePoint(std::chrono::steady_clock::duration(handedInNs));
        }
        self.appendOnQueue(samples, sampleRate);
        self.reportDroppedSamples();
    });
}

void OfflineTranscriber::drainCapturedAudio() {
    if (m_takeTimings.load(std::memory_order_relaxed)) {
        // The newest block before the start: one the capture thread stamps in between is
        // newer than the drain's start.
        m_drainBlockCaptured = SegmentTimings::TimePoint(std::chrono::steady_clock::duration(
            m_lastBlockCapturedNs.load(std::memory_order_relaxed)));
        m_drainStarted = std::chrono::steady_clock::now();
    }
    double rate = 0;
    while (const std::size_t n = m_captured.pop(m_chunkScratch.data(), &rate)) {
        m_samplesDrained += n;
        appendOnQueue(std::span<float>(m_chunkScratch.data(), n), rate);
    }
    reportDroppedSamples();
}

void OfflineTranscriber::appendOnQueue(std::span<float> chunk, double sampleRate) {
    const std::optional<float> rms = m_pipeline.appendSamples(chunk, sampleRate);
    m_unreportedDrops += m_pipeline.takeDroppedSamples();
    if (!rms)
        return;
    const Clock::Duration now = m_clock.uptime();
    if (!m_lastChunkRMSEmitAt || now - *m_lastChunkRMSEmitAt >= kChunkRMSMinEmitInterval) {
        m_lastChunkRMSEmitAt = now;
        const float level = *rms;
        postToMain([level](OfflineTranscriber& self) {
            if (self.onChunkRMS)
                self.onChunkRMS(level);
        });
    }
}

void OfflineTranscriber::reportDroppedSamples() {
    m_unreportedDrops += m_capturedDropped.exchange(0, std::memory_order_relaxed);
    if (m_unreportedDrops <= 0)
        return;
    const Clock::Duration now = m_clock.uptime();
    if (m_lastDropStatusAt && now - *m_lastDropStatusAt < kDropNoticeInterval)
        return;
    m_lastDropStatusAt = now;
    const QString line =
        QStringLiteral("%1 通道 %2 音频缓冲已满，丢弃了 %3 个样本（约 %4s）")
            .arg(m_profile.engineLabel, channelTag())
            .arg(m_unreportedDrops)
            .arg(QString::number(double(m_unreportedDrops) / std::max(m_pipeline.sampleRate(), 1.0),
                                 'f', 1));
    m_unreportedDrops = 0;
    Console::line(QStringLiteral("⚠️ ") + line);
    qCWarning(log()).noquote() << line;
    postToMain([line](OfflineTranscriber& self) {
        if (self.onStatus)
            self.onStatus(line);
    });
}

void OfflineTranscriber::startSegmentation() {
    m_takeTimings.store(bool(onSegmentTimings), std::memory_order_relaxed);
    m_queue->sync([this] {
        const std::weak_ptr<OfflineTranscriber> weak = weak_from_this();
        const SegmentationTuning& tuning = m_profile.tuning;
        if (m_streamTimer)
            m_streamTimer->cancel();
        m_streamTimer.reset();
        if (tuning.stream) {
            const Clock::Duration step = seconds(tuning.streamStepSec);
            m_streamTimer = m_clock.repeating(step, step, m_queue->context(), [weak] {
                if (auto self = weak.lock())
                    self->streamTimerTick();
            });
        }
        if (m_segmentTimer)
            m_segmentTimer->cancel();
        m_segmentTimer.reset();
        if (!tuning.useVAD) {
            const Clock::Duration period = seconds(std::max(tuning.minSegmentSec + 0.95, 3.0));
            m_segmentTimer = m_clock.repeating(period, period, m_queue->context(), [weak] {
                if (auto self = weak.lock())
                    self->segmentTimerTick();
            });
        }
    });
}

void OfflineTranscriber::stop() {
    m_queue->sync([this] {
        for (std::unique_ptr<Timer>* timer : {&m_segmentTimer, &m_streamTimer}) {
            if (*timer)
                (*timer)->cancel();
            timer->reset();
        }
        ++m_generation;
        m_pipeline.reset();
        m_streamInFlight = false;
        m_lastPartialEmitted.clear();
        m_lastFinalizedText.clear();
        m_lastUnderfullStatusAt.reset();
        m_lastChunkRMSEmitAt.reset();
        m_lastDropStatusAt.reset();
        m_unreportedDrops = 0;
    });
}

OfflineTranscriber::Snapshot OfflineTranscriber::snapshot() const {
    Snapshot s;
    m_queue->sync([this, &s] {
        s.sampleRate = m_pipeline.sampleRate();
        s.bufferedSamples = m_pipeline.bufferedSamples();
        s.isTranscribing = m_pipeline.isTranscribing();
        s.speechActive = m_pipeline.speechActive();
        s.streamInFlight = m_streamInFlight;
        s.lastPartialEmitted = m_lastPartialEmitted;
        s.lastFinalizedText = m_lastFinalizedText;
        s.segmentTimerRunning = m_segmentTimer != nullptr;
        s.streamTimerRunning = m_streamTimer != nullptr;
        s.storageSamples = m_pipeline.storageSamples();
        s.wakeThreshold = m_wakeThreshold.load(std::memory_order_relaxed);
        s.capturedSamplesWaiting = m_captured.queuedSamples();
    });
    return s;
}

void OfflineTranscriber::reportStatus(const QString& line) {
    postToMain([line](OfflineTranscriber& self) {
        if (self.onStatus)
            self.onStatus(line);
    });
}

void OfflineTranscriber::reportError(const QString& line) {
    postToMain([line](OfflineTranscriber& self) {
        if (self.onError)
            self.onError(line);
    });
}

void OfflineTranscriber::noteToolRun(std::chrono::steady_clock::time_point started,
                                     std::chrono::steady_clock::time_point ended) {
    m_toolStarted = started;
    m_toolEnded = ended;
}

void OfflineTranscriber::postToMain(std::function<void(OfflineTranscriber&)> task) {
    MainThread::post([self = shared_from_this(), task = std::move(task)] { task(*self); });
}

void OfflineTranscriber::postStatusWeakly(const QString& line) {
    MainThread::post([weak = weak_from_this(), line] {
        if (auto self = weak.lock(); self && self->onStatus)
            self->onStatus(line);
    });
}

bool OfflineTranscriber::statusThrottleAllows(Clock::Duration interval) {
    const Clock::Duration now = m_clock.uptime();
    if (m_lastUnderfullStatusAt && now - *m_lastUnderfullStatusAt < interval)
        return false;
    m_lastUnderfullStatusAt = now;
    return true;
}

QString OfflineTranscriber::newFileName(bool streamWindow) const {
    return (streamWindow ? m_profile.streamFilePrefix : m_profile.segmentFilePrefix) +
           m_channelIdText + QLatin1Char('-') + newUuidString() + QStringLiteral(".wav");
}

void OfflineTranscriber::transcribeSegment(std::span<const float> segment, double sampleRate,
                                           SegmentationPipeline::CutKind kind) {
    const bool timed = m_takeTimings.load(std::memory_order_relaxed);
    const SegmentTimings::TimePoint cut =
        timed ? std::chrono::steady_clock::now() : SegmentTimings::TimePoint();
    m_lastPartialEmitted.clear();
    if (kind == SegmentationPipeline::CutKind::maxLength) {
        qCInfo(log()).noquote() << QStringLiteral("%1 VAD vad_max_segment 通道 %2 前缀 %3 样本")
                                       .arg(m_profile.engineLabel, channelTag())
                                       .arg(segment.size());
    }
    const SegmentFeatures features =
        segmentFeatures(segment, sampleRate, m_invocationLevel, kFrameSeconds);
    if (features.rms < m_invocationLevel && features.peak < kQuietPeak) {
        m_pipeline.finishRecognition();
        if (statusThrottleAllows(kQuietNoticeInterval)) {
            const QString line =
                QStringLiteral("%1：本段电平过低(RMS≈%2)，视为静音已跳过转写")
                    .arg(m_profile.engineLabel, QString::number(features.rms, 'f', 4));
            qCInfo(log()).noquote() << line;
            postStatusWeakly(line);
        }
        return;
    }
    if (m_profile.tuning.impulsiveReject && isImpulsiveNoise(features, m_invocationLevel)) {
        m_pipeline.finishRecognition();
        m_pipeline.resetLoudStreak();
        qCInfo(log()).noquote() << QStringLiteral(
                                       "%1：本段像键盘/冲击声，已跳过转写 crest=%2 duty=%3")
                                       .arg(m_profile.engineLabel,
                                            QString::number(features.crest, 'f', 1),
                                            QString::number(features.duty, 'f', 2));
        return;
    }
    Job job;
    if (timed)
        job.timings.analysed = std::chrono::steady_clock::now();
    // Written here, in the order segments are cut, straight from the segment: the tool
    // queue only runs the tool, and the samples are never copied.
    QString error;
    job.wav = writeWAV(segment, sampleRate, newFileName(false), &error);
    if (!job.wav)
        job.writeError = error;
    job.sampleCount = qint64(segment.size());
    job.sampleRate = sampleRate;
    job.features = features;
    job.previousFinal = m_lastFinalizedText;
    job.generation = m_generation;
    if (timed) {
        job.timings.blockCaptured = m_drainBlockCaptured;
        job.timings.drainStarted = m_drainStarted;
        job.timings.cut = cut;
        job.timings.wavWritten = job.wav ? std::chrono::steady_clock::now() : job.timings.analysed;
        job.timings.handedOn = std::chrono::steady_clock::now();
    }
    m_toolQueue.async(weak_from_this(), [job = std::move(job)](OfflineTranscriber& self) {
        self.runSegmentTranscription(job);
    });
}

void OfflineTranscriber::segmentTimerTick() {
    drainCapturedAudio();  // up to the idle threshold of audio may still wait in the ring
    if (m_pipeline.segmentTimerTick() != SegmentationPipeline::TimerOutcome::underfull)
        return;
    if (!statusThrottleAllows(kBufferNoticeInterval))
        return;
    const std::int64_t need = m_pipeline.samplesFor(m_profile.tuning.minSegmentSec);
    const QString line =
        QStringLiteral("%1 定时器在跑：缓冲 %2/%3 样本（约需 %4")
            .arg(m_profile.engineLabel)
            .arg(m_pipeline.bufferedSamples())
            .arg(need)
            .arg(QString::number(double(need) / std::max(m_pipeline.sampleRate(), 1.0), 'f', 1)) +
        m_profile.timerStatusTail;
    qCInfo(log()).noquote() << line;
    postStatusWeakly(line);
}

void OfflineTranscriber::streamTimerTick() {
    if (!m_profile.tuning.stream || m_streamInFlight)
        return;
    drainCapturedAudio();
    if (!m_pipeline.copyStreamWindow(m_windowScratch))
        return;
    m_streamInFlight = true;
    Job job;
    job.samples = m_windowScratch;
    job.sampleCount = qint64(job.samples.size());
    job.sampleRate = m_pipeline.sampleRate();
    job.fileName = newFileName(true);
    job.previousFinal = m_lastFinalizedText;
    job.generation = m_generation;
    m_toolQueue.async(weak_from_this(), [job = std::move(job)](OfflineTranscriber& self) {
        self.runStreamWindow(job);
    });
}

void OfflineTranscriber::WrittenWAV::removeNow() {
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    m_path.clear();
}

std::shared_ptr<OfflineTranscriber::WrittenWAV> OfflineTranscriber::writeWAV(
    std::span<const float> samples, double sampleRate, const QString& fileName, QString* error) {
    PrivateTempFile file = PrivateTempDir::createExclusive(fileName, error);
    if (!file)
        return nullptr;
    auto written = std::make_shared<WrittenWAV>(file.path);
    if (const auto failed = writeMonoPCM16WAV(samples, qint64(sampleRate), *file.file)) {
        *error = failed->description;
        return nullptr;  // the file goes with `written`
    }
    file.file.reset();
    return written;
}

QString OfflineTranscriber::recognizeJob(const Job& job, const SegmentFeatures& features,
                                         bool streamWindow, Outcome* outcome) {
    const bool timed = m_takeTimings.load(std::memory_order_relaxed);
    outcome->timings = job.timings;
    if (timed)
        outcome->timings.toolQueueStarted = std::chrono::steady_clock::now();
    std::shared_ptr<WrittenWAV> wav = job.wav;
    QString error;
    if (!wav && !job.writeError)
        wav = writeWAV(job.samples, job.sampleRate, job.fileName, &error);
    if (!wav) {
        outcome->writeFailed = true;
        outcome->writeError = job.writeError.value_or(error);
        return {};
    }
    if (timed && streamWindow)
        outcome->timings.wavWritten = std::chrono::steady_clock::now();
    if (!streamWindow) {
        qCInfo(log()).noquote() << QStringLiteral("调用 %1 通道 %2 %3s 样本=%4")
                                       .arg(m_profile.toolName, channelTag(),
                                            QString::number(features.duration, 'f', 2))
                                       .arg(job.sampleCount);
    }
    RecognitionRequest request;
    request.wavPath = wav->path();
    request.sampleCount = job.sampleCount;
    request.duration = features.duration;
    request.rms = features.rms;
    request.streamWindow = streamWindow;
    m_toolStarted = m_toolEnded = {};
    outcome->raw = m_recognize ? m_recognize(*this, request) : QString();
    if (timed) {
        outcome->timings.recognized = std::chrono::steady_clock::now();
        outcome->timings.toolStarted = m_toolStarted;
        outcome->timings.toolEnded = m_toolEnded;
    }
    wav->removeNow();

    QString cleaned = cleanTaggedTranscript(outcome->raw);
    if (prefersSimplifiedChinese(m_locale))
        cleaned = convertToSimplifiedChinese(cleaned);
    outcome->cleaned = cleaned;
    if (!acceptRecognizedText(cleaned.trimmed(), features, m_invocationLevel))
        return {};
    return trimOverlapWithPrevious(cleaned, job.previousFinal);
}

void OfflineTranscriber::runSegmentTranscription(const Job& job) {
    Outcome outcome;
    const QString result = recognizeJob(job, job.features, false, &outcome);
    if (outcome.writeFailed) {
        // Every segment of a channel fed by a peer meets a full disk again: said once per
        // burst, whichever channel and error.
        if (Console::peerLine(QStringLiteral("offlineWriteFailed"),
                              QStringLiteral("❌ %1 通道 %2 转写失败: %3")
                                  .arg(m_profile.engineLabel, m_channelIdText, outcome.writeError)))
            qCWarning(log()).noquote() << QStringLiteral("通道 %1 写 WAV/转写异常: %2")
                                              .arg(channelTag(), outcome.writeError);
    }
    const QString finalText =
        m_profile.storesRawTextAsFinal ? outcome.raw.trimmed() : outcome.cleaned;
    // Results go back through our own queue, which owns every field they touch.
    m_queue->async([self = shared_from_this(), generation = job.generation, result, finalText,
                    timings = outcome.timings] {
        self->finishSegment(generation, result, finalText, timings);
    });
}

void OfflineTranscriber::runStreamWindow(const Job& job) {
    const SegmentFeatures features =
        segmentFeatures(job.samples, job.sampleRate, m_invocationLevel, kFrameSeconds);
    QString result;
    const bool quiet = features.rms < m_invocationLevel && features.peak < kQuietPeak;
    const bool impulsive =
        m_profile.tuning.impulsiveReject && isImpulsiveNoise(features, m_invocationLevel);
    if (!quiet && !impulsive) {
        Outcome outcome;
        result = recognizeJob(job, features, true, &outcome);
    }
    m_queue->async([self = shared_from_this(), generation = job.generation, result] {
        self->finishStreamPartial(generation, result);
    });
}

void OfflineTranscriber::finishSegment(quint64 generation, const QString& result,
                                       const QString& finalText, SegmentTimings timings) {
    const bool timed = m_takeTimings.load(std::memory_order_relaxed);
    if (timed)
        timings.finished = std::chrono::steady_clock::now();
    const bool current = generation == m_generation;
    if (!result.isEmpty()) {
        if (current)
            m_lastFinalizedText = finalText;
        const QString line = segmentResultLine(channelTag(), result);
        // The tool's text, escaped in the log; the window takes it as it is.
        qCInfo(log()).noquote() << Console::outsideText(line);
        postToMain([line, result, timings, timed](OfflineTranscriber& self) mutable {
            if (timed && self.onSegmentTimings) {
                timings.delivered = std::chrono::steady_clock::now();
                self.onSegmentTimings(timings);
            }
            if (self.onStatus)
                self.onStatus(line);
            if (self.onText)
                self.onText(result);
        });
    }
    if (!current)
        return;
    // The blocks that came while the segment was being recognised are taken as they would
    // have been then, before the pipeline may cut again; from here on an utterance still
    // waiting to end needs every block at once again.
    drainCapturedAudio();
    m_pipeline.finishRecognition();
    if (m_wake->isValid())
        drainAndSleep();
}

void OfflineTranscriber::finishStreamPartial(quint64 generation, const QString& result) {
    if (generation != m_generation)
        return;
    m_streamInFlight = false;
    if (result.isEmpty() || result == m_lastPartialEmitted)
        return;
    m_lastPartialEmitted = result;
    postToMain([result](OfflineTranscriber& self) {
        if (self.onPartialText)
            self.onPartialText(result);
    });
}
