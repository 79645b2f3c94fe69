#pragma once

#include <QString>

// An error of the speech service. The domain and codes are the ones the recognisers test
// for, so a recogniser written against them reacts to PocketSphinx failures the same way.
struct SpeechServiceError {
    static constexpr const char* kDomain = "kAFAssistantErrorDomain";

    enum Code {
        // The request was cancelled by its owner; the description contains "canceled".
        Canceled = 301,
        // The service refused the request: no model for the locale, or the model did not load.
        ServiceLimited = 1101,
        // The audio could not be read (missing or malformed file).
        AudioUnreadable = 1107,
        // The audio ended without any speech being recognised.
        NoSpeech = 1110,
        // Recognition is not authorised.
        NotAuthorized = 1700,
    };

    QString domain = QString::fromLatin1(kDomain);
    int code = 0;
    QString description;

    static SpeechServiceError make(Code code);
    static SpeechServiceError make(Code code, const QString& description);
};
