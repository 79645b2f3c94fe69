#include "speech_service_error.h"

SpeechServiceError SpeechServiceError::make(Code code) {
    switch (code) {
        case Canceled:
            return make(code, QStringLiteral("Recognition request was canceled"));
        case ServiceLimited:
            return make(code, QStringLiteral("Speech recognition service is not available"));
        case AudioUnreadable:
            return make(code, QStringLiteral("Audio could not be read"));
        case NoSpeech:
            return make(code, QStringLiteral("No speech detected"));
        case NotAuthorized:
            return make(code, QStringLiteral("Speech recognition is not authorized"));
    }
    return make(code, QStringLiteral("Speech recognition failed"));
}

SpeechServiceError SpeechServiceError::make(Code code, const QString& description) {
    SpeechServiceError error;
    error.code = code;
    error.description = description;
    return error;
}
