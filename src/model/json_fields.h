#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

// Strict readers of one field of a stored JSON record. Each answers:
//  - Missing: the key is absent or null;
//  - Wrong:   the key holds a value of another JSON type (or an invalid UUID text, or a
//             fraction where an integer belongs);
//  - the value otherwise.
namespace JSONFields {

enum class Status { ok, missing, wrong };

template <typename T>
struct Field {
    Status status = Status::missing;
    T value{};
    bool ok() const { return status == Status::ok; }
};

Field<QString> string(const QJsonObject& object, const QString& key);
Field<double> number(const QJsonObject& object, const QString& key);
Field<int> integer(const QJsonObject& object, const QString& key);
Field<bool> boolean(const QJsonObject& object, const QString& key);
Field<QUuid> uuid(const QJsonObject& object, const QString& key);

// For an optional field: nullopt in `out` when missing; false when the value is wrong.
template <typename T>
bool optionalInto(const Field<T>& field, std::optional<T>& out) {
    if (field.status == Status::wrong)
        return false;
    out = field.ok() ? std::optional<T>(field.value) : std::nullopt;
    return true;
}

}  // namespace JSONFields
