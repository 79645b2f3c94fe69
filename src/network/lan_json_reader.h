#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Strict reading of one JSON object of the LAN sharing protocol. A null counts as an absent
// key; a missing required key or a value of the wrong JSON type marks the reader failed, and
// the caller then drops the whole body. Values read after a failure are defaults. Every
// string read is well-formed Unicode (a lone surrogate escape becomes U+FFFD): it came
// from a peer and will be stored, shown and sent on.
class LANJsonReader {
public:
    // A value that is not an object fails at once.
    explicit LANJsonReader(const QJsonValue& value);

    bool ok() const { return m_ok; }

    QString string(const char* key);
    std::optional<QString> optionalString(const char* key);
    double number(const char* key);
    std::optional<double> optionalNumber(const char* key);
    bool boolean(const char* key);
    std::optional<bool> optionalBoolean(const char* key);
    QStringList strings(const char* key);

    // An array of records read by `Record::fromJson`; one unreadable element fails all.
    template <typename Record>
    QList<Record> records(const char* key) {
        QList<Record> result;
        const std::optional<QJsonArray> array = requiredArray(key);
        if (!array)
            return result;
        result.reserve(array->size());
        for (const QJsonValue& element : *array) {
            std::optional<Record> record = Record::fromJson(element);
            if (!record) {
                m_ok = false;
                return {};
            }
            result.append(std::move(*record));
        }
        return result;
    }

    template <typename Record>
    std::optional<Record> optionalRecord(const char* key) {
        const std::optional<QJsonValue> value = present(key);
        if (!value)
            return std::nullopt;
        std::optional<Record> record = Record::fromJson(*value);
        if (!record)
            m_ok = false;
        return record;
    }

private:
    // The value when the key is there and not null.
    std::optional<QJsonValue> present(const char* key) const;
    std::optional<QJsonArray> requiredArray(const char* key);

    QJsonObject m_object;
    bool m_ok = true;
};
