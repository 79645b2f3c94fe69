#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

#include "automation/automation_coding_error.h"
#include "automation/automation_enums.h"

// Reads typed fields of one JSON object for the rule and step records. The first failure
// is kept and every later read is skipped, so a record reads its fields in order and checks
// ok() once at the end.
//
// Required fields fail on a missing key or null; optional fields read absent and null as
// nullopt. A present value of the wrong type always fails (it never falls back to a default).
class AutomationJSONReader {
public:
    AutomationJSONReader(const QJsonObject& object, QString codingPath);

    bool ok() const { return !m_error.has_value(); }
    const std::optional<MurmelotError>& error() const { return m_error; }
    // Sets the failure of a nested record (a step inside a rule).
    void fail(const MurmelotError& error);

    std::optional<QString> optionalText(const char* key);
    std::optional<qint64> optionalInteger(const char* key);
    std::optional<double> optionalReal(const char* key);
    std::optional<bool> optionalBool(const char* key);
    std::optional<QUuid> optionalUuid(const char* key);
    template <typename Enum>
    std::optional<Enum> optionalEnum(const char* key);

    QString text(const char* key);
    qint64 integer(const char* key);
    double real(const char* key);
    bool boolean(const char* key);
    QUuid uuid(const char* key);
    template <typename Enum>
    Enum enumeration(const char* key, Enum fallbackOnFailure);

    // True when the key is present and not null (nothing failed before).
    bool has(const char* key) const;
    QString path(const QString& key) const;

private:
    // The value under `key` when present and not null; records a failure for a required
    // key otherwise.
    std::optional<QJsonValue> take(const char* key, bool required);
    void failHere(AutomationCodingError::Code code, const char* key, const QString& description);
    std::optional<QString> enumText(const char* key, bool required);
    void failNoCase(const char* key, const QString& text);

    QJsonObject m_object;
    QString m_codingPath;
    std::optional<MurmelotError> m_error;
};

template <typename Enum>
std::optional<Enum> AutomationJSONReader::optionalEnum(const char* key) {
    const std::optional<QString> text = enumText(key, false);
    if (!text)
        return std::nullopt;
    std::optional<Enum> value = fromRawValue<Enum>(*text);
    if (!value)
        failNoCase(key, *text);
    return value;
}

template <typename Enum>
Enum AutomationJSONReader::enumeration(const char* key, Enum fallbackOnFailure) {
    const std::optional<QString> text = enumText(key, true);
    if (!text)
        return fallbackOnFailure;
    const std::optional<Enum> value = fromRawValue<Enum>(*text);
    if (!value) {
        failNoCase(key, *text);
        return fallbackOnFailure;
    }
    return *value;
}

// Writes a real under `key`; a value that is not finite cannot be written as JSON and
// sets `error` instead (when no earlier error is set). Returns whether it was written.
bool writeFiniteReal(QJsonObject& object, const char* key, double value, const QString& codingPath,
                     std::optional<MurmelotError>& error);
