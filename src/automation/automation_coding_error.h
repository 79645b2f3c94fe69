#pragma once

#include <QString>

#include "platform/murmelot_error.h"

// The domain and codes of the errors raised when a rule or step cannot be read from, or
// written to, its JSON form. The errors travel as MurmelotError: the description says
// what went wrong, for the operator's console, and the location where
// ("[2].actionSequence[0].delayMs").
struct AutomationCodingError {
    static constexpr const char* kDomain = "Murmelot.AutomationRule";

    enum Code {
        keyNotFound = 1,    // a required key is missing
        valueNotFound = 2,  // a required key holds null
        typeMismatch = 3,   // a value of the wrong JSON type
        dataCorrupted = 4,  // a malformed UUID or an enumeration text that names no case
        invalidValue = 5,   // a real that JSON cannot hold (not finite) on writing
    };

    static MurmelotError make(Code code, const QString& description, const QString& codingPath);
    // Whether `error` is `code` of this domain.
    static bool is(const MurmelotError& error, Code code);
};
