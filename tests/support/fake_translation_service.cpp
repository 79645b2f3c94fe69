/*
 * Plays translations without a real translator. The service and its sessions share one State
 * through a shared_ptr, so a session that outlives the service can still use it. translate()
 * settles the outcome during the call, then posts it to the application's event loop or, while
 * stalled, parks it in held until releaseOldest() posts it the same way. Nothing is locked, and
 * answers arrive only while a QCoreApplication exists and its events are processed.
 */
#include "fake_translation_service.h"

#include <QCoreApplication>
#include <QHash>

struct FakeTranslationService::State {
    struct Held {
        TranslationOutcome outcome;
        TranslationSession::Completion completion;
    };

    bool available = true;
    bool stalled = false;
    QHash<QString, QString> failures;  // pair key → description
    int sessions = 0;
    int liveSessions = 0;
    QList<Request> requests;
    QList<Held> held;

    // The queued call makes the completion run after translate() or releaseOldest() has returned,
    // not inside it. The lambda owns the completion and the outcome, so the answer still comes if
    // the session has been destroyed meanwhile.
    static void deliver(TranslationSession::Completion completion, TranslationOutcome outcome) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [completion = std::move(completion), outcome = std::move(outcome)] {
                completion(outcome);
            },
            Qt::QueuedConnection);
    }
};

namespace {

// Direction counts: "en-US->de-DE" and "de-DE->en-US" are different keys, so failing one pair
// leaves its reverse working.
QString keyOf(const QString& source, const QString& target) {
    return source + QStringLiteral("->") + target;
}

class FakeTranslationSession : public TranslationSession {
public:
    FakeTranslationSession(std::shared_ptr<FakeTranslationService::State> state, int number,
                           QString source, QString target)
        : m_state(std::move(state)),
          m_number(number),
          m_source(std::move(source)),
          m_target(std::move(target)) {
        ++m_state->liveSessions;
    }
    ~FakeTranslationSession() override { --m_state->liveSessions; }

    void translate(const QString& text, Completion completion) override {
        // Recorded before the outcome is chosen, so failed and held translations show up in
        // requests() too.
        m_state->requests.append({m_number, m_source, m_target, text});
        TranslationOutcome outcome;
        // Looked up at call time: a later failPair() does not change an outcome already held.
        // Without a failure, "Hello" to "de-DE" gives "Hello [de-DE]".
        const auto failure = m_state->failures.constFind(keyOf(m_source, m_target));
        if (failure != m_state->failures.constEnd())
            outcome.error = {QStringLiteral("FakeTranslationService"), 1, *failure};
        else
            outcome.text = text + QStringLiteral(" [") + m_target + QLatin1Char(']');
        if (m_state->stalled) {
            m_state->held.append({std::move(outcome), std::move(completion)});
            return;
        }
        FakeTranslationService::State::deliver(std::move(completion), std::move(outcome));
    }

private:
    std::shared_ptr<FakeTranslationService::State> m_state;
    int m_number;
    QString m_source;
    QString m_target;
};

}  // namespace

FakeTranslationService::FakeTranslationService() : m_state(std::make_shared<State>()) {}

FakeTranslationService::~FakeTranslationService() = default;

bool FakeTranslationService::isAvailable() const {
    return m_state->available;
}

std::unique_ptr<TranslationSession> FakeTranslationService::makeSession(
    const QString& sourceLocale, const QString& targetLocale) {
    // Incremented before use, so numbering starts at 1; this count never falls, unlike
    // liveSessions.
    return std::make_unique<FakeTranslationSession>(m_state, ++m_state->sessions, sourceLocale,
                                                    targetLocale);
}

void FakeTranslationService::setAvailable(bool available) {
    m_state->available = available;
}

void FakeTranslationService::failPair(const QString& sourceLocale, const QString& targetLocale,
                                      const QString& description) {
    m_state->failures.insert(keyOf(sourceLocale, targetLocale), description);
}

// Ending a stall releases nothing: earlier translations stay in held, and new ones are answered
// ahead of them.
void FakeTranslationService::setStalled(bool stalled) {
    m_state->stalled = stalled;
}

int FakeTranslationService::sessionCount() const {
    return m_state->sessions;
}

int FakeTranslationService::liveSessionCount() const {
    return m_state->liveSessions;
}

QList<FakeTranslationService::Request> FakeTranslationService::requests() const {
    return m_state->requests;
}

int FakeTranslationService::heldCount() const {
    return static_cast<int>(m_state->held.size());
}

bool FakeTranslationService::releaseOldest() {
    if (m_state->held.isEmpty())
        return false;
    // Taken out before posting, so heldCount() drops at once, while the completion runs later.
    State::Held held = m_state->held.takeFirst();
    State::deliver(std::move(held.completion), std::move(held.outcome));
    return true;
}
