#include "recognition/translation_bridge_host.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/translation_service.h"
#include "platform/uuid_text.h"
#include "recognition/translation_manager.h"

// One run of the translation loop, bound to the pair that was current when it started.
// A cancelled loop ends at its next check; a translation it has under way still
// completes its job first.
struct TranslationBridgeHost::Loop {
    QString pair;
    std::unique_ptr<TranslationSession> session;
    bool cancelled = false;
    std::unique_ptr<Timer> poll;
};

TranslationBridgeHost::TranslationBridgeHost(TranslationManager& manager, QObject* parent)
    : QObject(parent), m_manager(manager) {}

TranslationBridgeHost::~TranslationBridgeHost() {
    if (m_loop) {
        m_loop->cancelled = true;
        m_loop->poll.reset();
    }
}

void TranslationBridgeHost::mount() {
    if (m_mounted)
        return;
    m_mounted = true;
    const std::optional<TranslationJob>& job = m_manager.activeJob();
    m_seenJobId = job ? std::optional<QUuid>(job->id) : std::nullopt;
    connect(&m_manager, &TranslationManager::activeJobChanged, this,
            &TranslationBridgeHost::onActiveJobChanged);
    Console::line(QStringLiteral("🧩 TranslationBridgeHost mounted"));
    applyActiveJob();
}

QString TranslationBridgeHost::pairKey(const TranslationJob& job) {
    return job.sourceLocale + QStringLiteral("->") + job.targetLocale;
}

void TranslationBridgeHost::onActiveJobChanged() {
    const std::optional<TranslationJob>& job = m_manager.activeJob();
    const std::optional<QUuid> id = job ? std::optional<QUuid>(job->id) : std::nullopt;
    if (id == m_seenJobId)
        return;
    m_seenJobId = id;
    applyActiveJob();
}

void TranslationBridgeHost::applyActiveJob() {
    const std::optional<TranslationJob>& job = m_manager.activeJob();
    if (!job)
        return;
    const QString key = pairKey(*job);
    if (m_activePairKey == key && m_configuration)
        return;
    m_activePairKey = key;
    m_configuration = Configuration{job->sourceLocale, job->targetLocale};
    startLoop();
}

// A new configuration: the running loop is cancelled and a loop with a fresh session for
// the new pair starts at once.
void TranslationBridgeHost::startLoop() {
    if (m_loop) {
        m_loop->cancelled = true;
        m_loop->poll.reset();
        m_loop.reset();
    }
    const std::shared_ptr<TranslationService> service = m_manager.service();
    if (!service || !m_configuration || !m_activePairKey)
        return;
    auto loop = std::make_shared<Loop>();
    loop->pair = *m_activePairKey;
    loop->session =
        service->makeSession(m_configuration->sourceLocale, m_configuration->targetLocale);
    m_loop = loop;
    runTranslationLoop(loop);
}

void TranslationBridgeHost::runTranslationLoop(const std::shared_ptr<Loop>& loop) {
    if (loop->cancelled)
        return;
    const std::optional<TranslationJob> job = m_manager.activeJob();
    if (!job) {
        std::weak_ptr<Loop> weak = loop;
        loop->poll = m_manager.clock().singleShot(kPollInterval, this, [this, weak] {
            if (std::shared_ptr<Loop> strong = weak.lock())
                runTranslationLoop(strong);
        });
        return;
    }
    if (pairKey(*job) != loop->pair) {
        applyActiveJob();
        return;
    }

    Console::line(QStringLiteral("🌐 Translation start job=%1 from=%2 to=%3")
                      .arg(uuidString(job->id), Console::outsideText(job->sourceLocale),
                           Console::outsideText(job->targetLocale)));
    const QUuid jobId = job->id;
    QPointer<TranslationManager> manager(&m_manager);
    QPointer<TranslationBridgeHost> bridge(this);
    // The completion keeps the loop, and with it the session, alive until it has run.
    loop->session->translate(job->text, [manager, bridge, loop,
                                         jobId](const TranslationOutcome& outcome) {
        if (!manager)
            return;
        if (outcome.text) {
            Console::line(QStringLiteral("✅ Translation success job=%1").arg(uuidString(jobId)));
            manager->completeTranslationJob(jobId, outcome.text);
        } else {
            Console::line(
                QStringLiteral("❌ Translation failed job=%1 error=%2")
                    .arg(uuidString(jobId), Console::outsideText(outcome.error.description)));
            manager->completeTranslationJob(jobId, std::nullopt);
        }
        // No pause after a completion: the next active job, if any, is taken at once.
        if (bridge)
            bridge->runTranslationLoop(loop);
    });
}
