#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "platform/translation_service.h"

// A translation service that tests drive by hand. By default every translation succeeds
// with "<text> [<target>]", answered from the event loop. A pair can be made to fail, and
// the service can be stalled: translations are then held until the test releases them,
// which is how a late answer or a session that never answers is played.
//
// Thread rules: main thread only, like the real service.
class FakeTranslationService : public TranslationService {
public:
    struct Request {
        int session = 0;  // 1 for the first session made, 2 for the next, …
        QString sourceLocale;
        QString targetLocale;
        QString text;
    };

    FakeTranslationService();
    ~FakeTranslationService() override;

    bool isAvailable() const override;
    std::unique_ptr<TranslationSession> makeSession(const QString& sourceLocale,
                                                    const QString& targetLocale) override;

    void setAvailable(bool available);
    // Translations of this pair fail with `description` (domain "FakeTranslationService",
    // code 1).
    void failPair(const QString& sourceLocale, const QString& targetLocale,
                  const QString& description);
    // While stalled, new translations are held instead of answered.
    void setStalled(bool stalled);

    int sessionCount() const;
    // Sessions made and not yet destroyed.
    int liveSessionCount() const;
    QList<Request> requests() const;
    int heldCount() const;
    // Answers the oldest held translation as it would have been answered (from the event
    // loop). Returns false when none is held.
    bool releaseOldest();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
