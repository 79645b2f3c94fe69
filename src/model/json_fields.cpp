/*
 * Reads single fields of a JSON object without converting between types, so the text "5" is not
 * accepted as a number. Each reader looks the key up, sorts out absent and mistyped values, and
 * returns a status together with a value. The callers decide whether a missing or wrong field is
 * fatal.
 */
#include "model/json_fields.h"

#include <cmath>
#include <limits>

#include "platform/uuid_text.h"

namespace JSONFields {

namespace {
// The value is T{} here and in wrong(), so a caller may read it without testing the status and
// gets false, 0 or an empty string.
template <typename T>
Field<T> missing() {
    return Field<T>{Status::missing, T{}};
}
template <typename T>
Field<T> wrong() {
    return Field<T>{Status::wrong, T{}};
}
template <typename T>
Field<T> ok(T value) {
    return Field<T>{Status::ok, std::move(value)};
}
// QJsonObject::value() gives Undefined for a key that is not there; an explicit null counts the
// same.
bool absent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}
}  // namespace

Field<QString> string(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (absent(value))
        return missing<QString>();
    if (!value.isString())
        return wrong<QString>();
    return ok(value.toString());
}

Field<double> number(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (absent(value))
        return missing<double>();
    if (!value.isDouble())
        return wrong<double>();
    return ok(value.toDouble());
}

Field<int> integer(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (absent(value))
        return missing<int>();
    if (!value.isDouble())
        return wrong<int>();
    const double number = value.toDouble();
    // The range test must come before the cast, since converting an out-of-range double to int is
    // undefined. 3.0 gives 3; 3.5 and 2147483648 are wrong.
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return wrong<int>();
    return ok(static_cast<int>(number));
}

Field<bool> boolean(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (absent(value))
        return missing<bool>();
    if (!value.isBool())
        return wrong<bool>();
    return ok(value.toBool());
}

Field<QUuid> uuid(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (absent(value))
        return missing<QUuid>();
    if (!value.isString())
        return wrong<QUuid>();
    // Text that does not parse is reported as wrong, not missing, so optionalInto() fails on it.
    const std::optional<QUuid> parsed = parseUuid(value.toString());
    if (!parsed)
        return wrong<QUuid>();
    return ok(*parsed);
}

}  // namespace JSONFields
