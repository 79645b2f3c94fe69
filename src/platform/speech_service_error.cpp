/*
 * Builds speech errors from a code and recognises them again. Both make() forms end in the one
 * that adds the domain, and isNoSpeech() treats the two silent codes alike, so callers need not
 * tell them apart.
 */
#include "platform/speech_service_error.h"

MurmelotError SpeechServiceError::make(Code code) {
    switch (code) {
        case canceled:
            return make(code, QStringLiteral("Recognition request was canceled"));
        case serviceLimited:
            return make(code, QStringLiteral("Speech recognition service is not available"));
        case audioUnreadable:
            return make(code, QStringLiteral("Audio could not be read"));
        case noSpeech:
        case noSpeechRetry:
            return make(code, QStringLiteral("No speech detected"));
        case notAuthorized:
            return make(code, QStringLiteral("Speech recognition is not authorized"));
        // Has no text of its own and shares the general one after the switch, as would a value
        // outside the enum.
        case requestEnded:
            break;
    }
    return make(code, QStringLiteral("Speech recognition failed"));
}

MurmelotError SpeechServiceError::make(Code code, const QString& description) {
    return MurmelotError(QString::fromLatin1(kDomain), code, description);
}

bool SpeechServiceError::is(const MurmelotError& error, Code code) {
    return error.is(kDomain, code);
}

bool SpeechServiceError::isNoSpeech(const MurmelotError& error) {
    return is(error, noSpeech) || is(error, noSpeechRetry);
}
