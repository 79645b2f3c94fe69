/*
 * Works through the queued segments as a loop of queued steps. start() calls drainNext(), which
 * pops a segment for recognize(); that writes the file and starts a service task, whose answer
 * hops back to the work queue into completeFile(), and this queues the next drainNext().
 * m_generation ties the steps together: it moves on with each stop, file and completion, and a
 * step or answer carrying an older number does nothing. A segment leaves the backlog before it is
 * recognised, so one that fails is dropped and the loop goes on.
 */
#include "recognition/coordinator_backlog_drain.h"

#include <QFile>
#include <cmath>

#include "engines/wav_writer.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/private_temp_dir.h"
#include "platform/serial_queue.h"
#include "platform/speech_service.h"
#include "platform/speech_service_task.h"
#include "platform/uuid_text.h"

CoordinatorBacklogDrain::CoordinatorBacklogDrain(CoordinatorBacklog& backlog,
                                                 SpeechService& service,
                                                 std::shared_ptr<SerialQueue> workQueue,
                                                 std::function<QString(const QUuid&)> localeOf,
                                                 std::function<QStringList()> contextualStrings)
    : m_backlog(backlog),
      m_service(service),
      m_queue(std::move(workQueue)),
      m_localeOf(std::move(localeOf)),
      m_contextualStrings(std::move(contextualStrings)) {}

// Handlers hold only a weak pointer, which can no longer be locked here, so no generation change
// is needed.
CoordinatorBacklogDrain::~CoordinatorBacklogDrain() {
    if (m_fileTask)
        m_fileTask->cancel();
    removeCurrentFile();
}

// With nothing queued, onDrainEnded runs inside this call, before start() returns.
void CoordinatorBacklogDrain::start(const QUuid& liveChannelId) {
    stop();
    m_draining = true;
    m_liveChannelId = liveChannelId;
    m_backlog.closeOpenSegmentsExcept(liveChannelId);
    drainNext();
}

void CoordinatorBacklogDrain::stop() {
    // Raised before the cancel, so that whatever answer the cancelled task still gives, and any
    // step already queued, carries an old number.
    ++m_generation;
    m_draining = false;
    if (m_fileTask) {
        m_fileTask->cancel();
        m_fileTask.reset();
    }
    removeCurrentFile();
}

void CoordinatorBacklogDrain::removeCurrentFile() {
    if (!m_filePath.isEmpty()) {
        QFile::remove(m_filePath);
        // Clearing the path makes a second call harmless, as when stop() is followed by the
        // destructor.
        m_filePath.clear();
    }
}

void CoordinatorBacklogDrain::drainNext() {
    if (!m_draining)
        return;
    std::optional<CoordinatorBacklog::QueuedSegment> segment =
        m_backlog.nextSegment(m_liveChannelId);
    if (!segment) {
        // Cleared before the callback, so the callback sees isDraining() as false.
        m_draining = false;
        if (onDrainEnded)
            onDrainEnded(m_liveChannelId);
        return;
    }
    recognize(std::move(*segment));
}

void CoordinatorBacklogDrain::recognize(CoordinatorBacklog::QueuedSegment segment) {
    // This number is what completeFile() must be given for the file to count as current.
    const quint64 file = ++m_generation;
    m_fileChannelId = segment.channelId;

    const QString name = QStringLiteral("ml-backlog-") + newUuidString() + QStringLiteral(".wav");
    QString why;
    PrivateTempFile temp = PrivateTempDir::createExclusive(name, &why);
    if (!temp) {
        Console::line(QStringLiteral("⚠️ 排队音频无法写入临时文件: ") + why);
        // Completing without text, rather than just returning, is what keeps the drain moving to
        // the next segment.
        completeFile(file, std::nullopt);
        return;
    }
    m_filePath = temp.path;
    const std::optional<WAVWriteError> failed = writeMonoPCM16WAV(
        segment.samples, static_cast<qint64>(std::llround(segment.sampleRate)), *temp.file);
    // The handle is given up before the file is removed or the service opens it by path.
    temp.file.reset();
    if (failed) {
        Console::line(QStringLiteral("⚠️ 排队音频无法写入临时文件: ") +
                      failed->description);
        completeFile(file, std::nullopt);  // removes the partial file
        return;
    }

    const QString locale =
        m_localeOf ? m_localeOf(segment.channelId) : LanguageManager::kDefaultRecognitionLocale;
    // An unavailable locale costs only this segment; the next may belong to a channel with another
    // locale.
    if (!m_service.isAvailable(locale)) {
        completeFile(file, std::nullopt);
        return;
    }
    SpeechRequestOptions options;
    options.shouldReportPartialResults = false;
    options.contextualStrings = m_contextualStrings ? m_contextualStrings() : QStringList();
    options.requiresOnDeviceRecognition = false;

    if (m_fileTask)
        m_fileTask->cancel();
    // The handler runs on a service thread. It reaches the queue only through a live drain,
    // which keeps the queue alive with it.
    std::weak_ptr<CoordinatorBacklogDrain> weak = weak_from_this();
    m_fileTask = m_service.startFileTask(
        locale, m_filePath, options,
        [weak, file](const std::optional<SpeechResult>& result,
                     const std::optional<MurmelotError>&) {
            std::shared_ptr<CoordinatorBacklogDrain> drain = weak.lock();
            if (!drain)
                return;
            drain->m_queue->async(weak, [file, result](CoordinatorBacklogDrain& drain) {
                // A missing result is how a failure shows here; the error itself isn't used.
                // Partial results are passed over, and the file stays current until a final one or
                // a failure arrives.
                if (!result) {
                    drain.completeFile(file, std::nullopt);
                    return;
                }
                if (!result->isFinal)
                    return;
                const QString text = result->formattedString.trimmed();
                drain.completeFile(file, text.isEmpty() ? std::nullopt : std::optional(text));
            });
        });
}

// Each ending of a file comes through here, and only the first counts. If file 5 completes, the
// generation becomes 6: a second answer for 5 is ignored, and a stop() that makes it 7 voids the
// queued step 6.
void CoordinatorBacklogDrain::completeFile(quint64 file, const std::optional<QString>& text) {
    if (file != m_generation)
        return;  // a cancelled task, an earlier file or an abandoned drain
    const quint64 step = ++m_generation;
    removeCurrentFile();
    // Copied because onSegmentText may start a new drain, whose first segment overwrites the
    // member.
    const QUuid channelId = m_fileChannelId;
    if (text && !text->trimmed().isEmpty() && onSegmentText)
        onSegmentText(*text, channelId);
    // The next step is queued, not called; a stop or a new drain in between voids it.
    m_queue->async(weak_from_this(), [step](CoordinatorBacklogDrain& drain) {
        if (drain.m_generation != step)
            return;
        // The task is finished, so it is released here and recognize() finds none to cancel. Going
        // through the queue also keeps a run of failing segments from nesting call in call.
        drain.m_fileTask.reset();
        drain.drainNext();
    });
}
