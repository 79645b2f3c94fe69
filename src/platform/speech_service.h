#pragma once

#include <QString>
#include <memory>

// The platform speech recogniser as the rest of the application sees it. For now it
// answers which locales can be recognised; recognition requests are added to this
// interface by the recognition layer.
//
// Thread rules: every function may be called from any thread.
class SpeechService {
public:
    virtual ~SpeechService() = default;

    // True when a recogniser for the locale (for example "en-US") can be made.
    virtual bool supportsLocale(const QString& localeIdentifier) const = 0;
    // True when that recogniser can serve requests right now.
    virtual bool isAvailable(const QString& localeIdentifier) const = 0;

    // The process-wide service (PocketSphinx models installed on this machine).
    static std::shared_ptr<SpeechService> standard();
};
