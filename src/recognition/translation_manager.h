#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/uuid_key.h"
#include "recognition/translation_job.h"

class TranslationService;

// The translation job queue: turns translation requests into a strictly sequential
// stream of jobs. One job at a time is published as `activeJob`; the bridges
// (TranslationBridgeHost, one per transcript window) translate it and report back with
// completeTranslationJob(), which answers the waiting caller and activates the next job.
// A watchdog completes the active job without a result after kJobTimeout, so the queue
// advances even when no bridge answers.
//
// Thread rules: lives on the main thread; every member runs there except translate(),
// which may be called from any thread and is moved to the main thread. Each caller is
// answered at most once, on the main thread, never from inside translate().
class TranslationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<TranslationJob> activeJob READ activeJob NOTIFY activeJobChanged)

public:
    using Job = TranslationJob;
    using Completion = std::function<void(const std::optional<QString>& result)>;

    static constexpr std::chrono::seconds kJobTimeout{12};

    // `service` only answers whether translation exists on this system; null means it
    // does not. The bridges take their sessions from it too.
    explicit TranslationManager(std::shared_ptr<TranslationService> service,
                                Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~TranslationManager() override;

    // Translates `text` from locale `from` into locale `to` and answers `completion` with
    // the translation, with `text` itself when the locales are equal, or with nothing when
    // translation is unavailable, failed or timed out. `context`, when given, must be a
    // main-thread object that is alive during this call; once it is destroyed the caller
    // is no longer answered.
    void translate(const QString& text, const QString& from, const QString& to,
                   const QObject* context, Completion completion);

    // Answers the job's caller (if still waiting) and, when `jobId` is the active job,
    // activates the next one. A late or repeated completion answers nobody and changes
    // nothing else.
    void completeTranslationJob(const QUuid& jobId, const std::optional<QString>& result);

    const std::optional<Job>& activeJob() const { return m_activeJob; }
    // Waiting jobs, oldest first; the active job is not among them.
    const QList<Job>& queuedJobs() const { return m_queue; }
    // Callers that have not been answered yet.
    int waitingCallerCount() const { return static_cast<int>(m_pendingCallers.size()); }

    std::shared_ptr<TranslationService> service() const { return m_service; }
    Clock& clock() const { return m_clock; }

signals:
    void activeJobChanged();

private:
    struct Caller {
        QPointer<const QObject> context;
        bool bound = false;  // a context was given: answer only while it lives
        Completion completion;
    };

    void translateHere(const QString& text, const QString& from, const QString& to, Caller caller);
    void enqueueTranslationJob(Caller caller, const QString& text, const QString& from,
                               const QString& to);
    void activateNextTranslationJob();
    void startTranslationWatchdog();
    void handleTranslationTimeout(const QUuid& jobId);
    void publishActiveJob(std::optional<Job> job);
    void answer(const Caller& caller, const std::optional<QString>& result);

    const std::shared_ptr<TranslationService> m_service;
    Clock& m_clock;
    std::optional<Job> m_activeJob;
    QList<Job> m_queue;
    UuidHash<Caller> m_pendingCallers;
    std::unique_ptr<Timer> m_activeJobWatchdog;
};
