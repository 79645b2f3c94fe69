#pragma once

#include <QString>

// Why a rule or step could not be read from, or written to, its JSON form.
struct AutomationCodingError {
    enum Code {
        keyNotFound = 1,    // a required key is missing
        valueNotFound = 2,  // a required key holds null
        typeMismatch = 3,   // a value of the wrong JSON type
        dataCorrupted = 4,  // a malformed UUID or an enumeration text that names no case
        invalidValue = 5,   // a real that JSON cannot hold (not finite) on writing
    };

    static constexpr const char* kDomain = "Murmelot.AutomationRule";

    Code code = keyNotFound;
    QString description;  // what went wrong, for the operator's console
    QString codingPath;   // where: "[2].actionSequence[0].delayMs"
};
