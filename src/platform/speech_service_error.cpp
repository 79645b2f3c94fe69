#include "platform/speech_service_error.h"

MurmelotError SpeechServiceError::make(Code code) {
    switch (code) {
        case Canceled:
            return make(code, QStringLiteral("Recognition request was canceled"));
        case ServiceLimited:
            return make(code, QStringLiteral("Speech recognition service is not available"));
        case AudioUnreadable:
            return make(code, QStringLiteral("Audio could not be read"));
        case NoSpeech:
        case NoSpeechRetry:
            return make(code, QStringLiteral("No speech detected"));
        case NotAuthorized:
            return make(code, QStringLiteral("Speech recognition is not authorized"));
        case RequestEnded:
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
    return is(error, NoSpeech) || is(error, NoSpeechRetry);
}
