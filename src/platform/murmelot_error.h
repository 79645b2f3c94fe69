#pragma once

#include <QString>

// The one error type that crosses interfaces: the domain names the type that raised the
// error, the code says what went wrong within that domain. Callers decide on the domain
// and code only; the description and the location are for the operator and are shown
// where the error is reported, never tested.
struct MurmelotError {
    QString domain;
    int code = 0;
    QString description;
    // Where in its input the error was found, for errors of structured input (a field
    // path such as "[2].actionSequence[0].delayMs"); empty when that does not apply.
    QString location;

    MurmelotError() = default;
    MurmelotError(QString domain, int code, QString description = QString(),
                  QString location = QString());

    // Whether this error is `code` of `domain`.
    bool is(const QString& domain, int code) const;
    bool is(const char* domain, int code) const;

    friend bool operator==(const MurmelotError&, const MurmelotError&) = default;
};
