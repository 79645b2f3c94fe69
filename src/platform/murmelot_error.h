#pragma once

#include <QString>

// The one error type that crosses interfaces: the domain names the type that raised the
// error, the code says what went wrong within that domain. Callers decide on the domain
// and code only; the description is for the operator and is shown where the error is
// reported, never tested.
struct MurmelotError {
    QString domain;
    int code = 0;
    QString description;

    MurmelotError() = default;
    MurmelotError(QString domain, int code, QString description = QString());

    // Whether this error is `code` of `domain`.
    bool is(const QString& domain, int code) const;
    bool is(const char* domain, int code) const;

    friend bool operator==(const MurmelotError&, const MurmelotError&) = default;
};
