/*
 * Builds the error value and matches it by code and domain, comparing the code first so that a
 * mismatch skips the string comparison.
 */
#include "platform/murmelot_error.h"

#include <utility>

MurmelotError::MurmelotError(QString domain, int code, QString description, QString location)
    : domain(std::move(domain)),
      code(code),
      description(std::move(description)),
      location(std::move(location)) {}

bool MurmelotError::is(const QString& domain, int code) const {
    return this->code == code && this->domain == domain;
}

bool MurmelotError::is(const char* domain, int code) const {
    return this->code == code && this->domain == QLatin1String(domain);
}
