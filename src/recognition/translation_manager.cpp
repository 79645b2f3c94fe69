/*
 * Runs translation requests one after another. A request moves to the manager's thread, is
 * answered there if it needs no work, and otherwise splits in two: the caller waits in
 * m_pendingCallers under the job id, while the job passes through m_queue to m_activeJob. Results
 * and timeouts meet in completeTranslationJob(), which treats answering the caller and advancing
 * the queue as separate decisions. Each activation publishes the job first and then arms the
 * watchdog for it.
 */
#include "recognition/translation_manager.h"

#include <QThread>

#include "platform/console.h"
#include "platform/translation_service.h"
#include "platform/uuid_text.h"

TranslationManager::TranslationManager(std::shared_ptr<TranslationService> service, Clock& clock,
                                       QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_clock(clock) {}

TranslationManager::~TranslationManager() = default;

void TranslationManager::translate(const QString& text, const QString& from, const QString& to,
                                   const QObject* context, Completion completion) {
    // The flag records that a context was given, because a QPointer whose object has died looks
    // the same as one built from null.
    Caller caller{QPointer<const QObject>(context), context != nullptr, std::move(completion)};
    if (QThread::currentThread() == thread()) {
        translateHere(text, from, to, std::move(caller));
        return;
    }
    // translate() returns before this runs, so the strings and the caller are captured by value.
    // The call is bound to this manager and is discarded if the manager is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, text, from, to, caller = std::move(caller)]() mutable {
            translateHere(text, from, to, std::move(caller));
        },
        Qt::QueuedConnection);
}

void TranslationManager::translateHere(const QString& text, const QString& from, const QString& to,
                                       Caller caller) {
    // Comes before the service check, so equal locales get their text back even without a service.
    // The comparison is exact: "en" and "en-US" count as different and become a job.
    if (from == to) {
        answer(caller, text);
        return;
    }
    if (!m_service || !m_service->isAvailable()) {
        answer(caller, std::nullopt);
        return;
    }
    enqueueTranslationJob(std::move(caller), text, from, to);
}

void TranslationManager::enqueueTranslationJob(Caller caller, const QString& text,
                                               const QString& from, const QString& to) {
    const Job job{QUuid::createUuid(), text, from, to};
    // Must precede activation: publishing the job can lead an observer to complete it at once, and
    // completeTranslationJob() has to find the caller by then.
    m_pendingCallers.insert(job.id, std::move(caller));
    m_queue.append(job);
    Console::line(QStringLiteral("🧾 Translation enqueue job=%1 queueCount=%2 active=%3")
                      .arg(uuidString(job.id))
                      .arg(m_queue.size())
                      .arg(m_activeJob ? uuidString(m_activeJob->id) : QStringLiteral("nil")));
    activateNextTranslationJob();
}

void TranslationManager::activateNextTranslationJob() {
    // While a job is active the new one just waits; completeTranslationJob() takes it from the
    // queue later.
    if (m_activeJob || m_queue.isEmpty())
        return;
    const Job job = m_queue.takeFirst();
    Console::line(QStringLiteral("🚀 Translation activate job=%1 queueLeft=%2")
                      .arg(uuidString(job.id))
                      .arg(m_queue.size()));
    publishActiveJob(job);
    startTranslationWatchdog();
}

void TranslationManager::completeTranslationJob(const QUuid& jobId,
                                                const std::optional<QString>& result) {
    const auto pending = m_pendingCallers.constFind(jobId);
    if (pending != m_pendingCallers.constEnd()) {
        const Caller caller = *pending;
        // Removing the entry is what limits a caller to one answer. The copy above is needed
        // because erasing destroys the stored caller.
        m_pendingCallers.erase(pending);
        answer(caller, result);
    }
    Console::line(
        QStringLiteral("🏁 Translation complete job=%1 hasResult=%2")
            .arg(uuidString(jobId), result ? QStringLiteral("true") : QStringLiteral("false")));

    // If job A timed out and B is now active, a late result for A stops here and leaves B and its
    // watchdog running.
    if (!m_activeJob || m_activeJob->id != jobId)
        return;
    m_activeJobWatchdog.reset();
    if (m_queue.isEmpty()) {
        Console::line(QStringLiteral("🛑 Translation idle (queue empty)"));
        publishActiveJob(std::nullopt);
        return;
    }
    // The active job is replaced directly, with no empty value in between, so observers get one
    // signal for the switch.
    const Job next = m_queue.takeFirst();
    Console::line(QStringLiteral("➡️ Translation switch next=%1 queueLeft=%2")
                      .arg(uuidString(next.id))
                      .arg(m_queue.size()));
    publishActiveJob(next);
    startTranslationWatchdog();
}

// Reads the active job afresh, so it must run after publishing. If an observer completed the job
// during the signal, the timer is armed for whichever job is active by now, or not at all.
void TranslationManager::startTranslationWatchdog() {
    m_activeJobWatchdog.reset();
    if (!m_activeJob)
        return;
    const QUuid jobId = m_activeJob->id;
    // The timer is bound to this manager, so it never fires for a manager that is gone.
    m_activeJobWatchdog =
        m_clock.singleShot(kJobTimeout, this, [this, jobId] { handleTranslationTimeout(jobId); });
}

void TranslationManager::handleTranslationTimeout(const QUuid& jobId) {
    if (!m_activeJob || m_activeJob->id != jobId)
        return;
    Console::line(QStringLiteral("⏱️ Translation timeout job=%1, force advancing queue")
                      .arg(uuidString(jobId)));
    // A timeout takes the same path as a failed translation: the caller gets nullopt and the next
    // job starts.
    completeTranslationJob(jobId, std::nullopt);
}

// Observers (the bridges) may react at once, so every caller writes its own log line
// before publishing: the console then reads in the order things happened.
void TranslationManager::publishActiveJob(std::optional<Job> job) {
    // Set before the signal because the slots read activeJob() to learn what changed.
    m_activeJob = std::move(job);
    emit activeJobChanged();
}

void TranslationManager::answer(const Caller& caller, const std::optional<QString>& result) {
    // Answered from the event loop: a caller never runs inside translate() or inside the
    // bookkeeping of a completion, and may queue a new request from its answer.
    QMetaObject::invokeMethod(
        this,
        [caller, result] {
            // Tested at delivery, so a context destroyed while the answer was waiting in the event
            // loop is still noticed.
            if (caller.bound && !caller.context)
                return;
            if (caller.completion)
                caller.completion(result);
        },
        Qt::QueuedConnection);
}
