#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/murmelot_error.h"

// The outcome of one translation: the target text, or the error.
struct TranslationOutcome {
    std::optional<QString> text;
    MurmelotError error;  // why it failed; meaningful only without text

    bool succeeded() const { return text.has_value(); }
};

// A translation session for one source→target language pair, prepared by
// TranslationService::makeSession. It translates one text at a time.
//
// Thread rules: make, use and destroy a session on the main thread. The work runs
// elsewhere. A translation already under way when the session is destroyed still
// finishes and still calls its completion.
class TranslationSession {
public:
    using Completion = std::function<void(const TranslationOutcome&)>;

    virtual ~TranslationSession() = default;

    // Translates `text`. `completion` runs once, on the main thread, always after
    // translate() has returned.
    virtual void translate(const QString& text, Completion completion) = 0;
};

// The platform's translation service: sessions for language pairs named by locale
// identifiers ("en-US", "es-ES", …).
//
// Thread rules: main thread only.
class TranslationService {
public:
    virtual ~TranslationService() = default;

    // Whether the service exists on this system at all. Without it no request is queued.
    // Whether a given pair can be served is found out by its session: a pair that is not
    // installed fails each translation with an error.
    virtual bool isAvailable() const = 0;

    // A session for the pair. Preparing it is cheap and cannot fail here; problems with
    // the pair surface as failed translations.
    virtual std::unique_ptr<TranslationSession> makeSession(const QString& sourceLocale,
                                                            const QString& targetLocale) = 0;

    // The service the application uses: Apertium's command-line tool.
    static std::shared_ptr<TranslationService> createDefault();
};
