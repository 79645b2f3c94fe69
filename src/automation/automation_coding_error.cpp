/*
 * Ties the automation codes to one domain, which make() puts on an error and is() checks along
 * with the code.
 */
#include "automation/automation_coding_error.h"

MurmelotError AutomationCodingError::make(Code code, const QString& description,
                                          const QString& codingPath) {
    return MurmelotError(QString::fromLatin1(kDomain), code, description, codingPath);
}

bool AutomationCodingError::is(const MurmelotError& error, Code code) {
    return error.is(kDomain, code);
}
