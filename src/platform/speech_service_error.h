#pragma once

#include <QString>

#include "platform/murmelot_error.h"

// The domain and codes of the speech service's errors. They are the ones the recognisers
// decide on, so a recogniser written against them reacts to PocketSphinx failures the same
// way. The errors themselves travel as MurmelotError.
struct SpeechServiceError {
    static constexpr const char* kDomain = "kAFAssistantErrorDomain";

    enum Code {
        // Another report of a task that heard no speech.
        noSpeechRetry = 203,
        // A restarted task that its owner replaced before it finished.
        requestEnded = 216,
        // The request was cancelled by its owner.
        canceled = 301,
        // The service refused the request: no model for the locale, or the model did not load.
        serviceLimited = 1101,
        // The audio could not be read (missing or malformed file).
        audioUnreadable = 1107,
        // The audio ended without any speech being recognised.
        noSpeech = 1110,
        // Recognition is not authorised.
        notAuthorized = 1700,
    };

    // An error of this domain with the service's own description of `code`.
    static MurmelotError make(Code code);
    static MurmelotError make(Code code, const QString& description);

    // Whether `error` is `code` of this domain.
    static bool is(const MurmelotError& error, Code code);
    // Whether `error` only says that the task heard no speech.
    static bool isNoSpeech(const MurmelotError& error);
};
