#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/translation_service.h"

// Translation through Apertium's command-line tool: `apertium -u <mode>` with the text on
// standard input, one run per text, on the worker queue "com.murmelot.translation"
// (never on the main thread). Locales map to Apertium's language codes ("en-US" → "eng",
// "es-ES" → "spa"), and a pair is served by the mode "<source>-<target>" ("eng-spa").
// A session checks once, on its first translation, that its mode is installed; a pair
// without an installed mode fails every translation with pairNotInstalled.
//
// Locale identifiers never reach the command line as they are: only codes from the
// built-in table do, so a stored locale cannot smuggle in an option or a path.
class ApertiumTranslationService : public TranslationService {
public:
    enum ErrorCode {
        unsupportedLanguage = 1,  // a locale with no Apertium language code
        pairNotInstalled = 2,     // no installed mode for the pair
        toolFailed = 3,           // the tool did not start, crashed or exited non-zero
        timedOut = 4,             // the tool outlived its time limit
        cancelled = 5,            // the service was shut down during the run
    };
    static constexpr const char* kErrorDomain = "Murmelot.ApertiumTranslationService";

    struct Options {
        QString program = QStringLiteral("apertium");  // a name looked up in PATH, or a path
        std::chrono::milliseconds timeout{20000};      // per run of the tool
    };

    ApertiumTranslationService();
    explicit ApertiumTranslationService(Options options);
    // Stops a run in progress (the tool is terminated) and waits for the worker.
    ~ApertiumTranslationService() override;

    bool isAvailable() const override;
    std::unique_ptr<TranslationSession> makeSession(const QString& sourceLocale,
                                                    const QString& targetLocale) override;

    // Apertium's code for the language of a locale identifier ("en-US", "en_US", "en"),
    // or nullopt when the table has none.
    static std::optional<QString> languageCode(const QString& localeIdentifier);
    // The mode of a pair ("eng-spa"), or nullopt when either side has no code.
    static std::optional<QString> modeFor(const QString& sourceLocale, const QString& targetLocale);

    // The modes the tool lists as installed (`apertium -l`). Blocks: worker threads only.
    QStringList installedModes() const;

    struct Worker;  // the queue and the shut-down flag shared with sessions

private:
    QString m_program;  // absolute path, empty when the tool is missing
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Worker> m_worker;
};
