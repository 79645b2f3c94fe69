/*
 * Looks up typed fields in one JSON object, passing each lookup through present() and noting
 * failure in one flag that no getter sets back to true. A caller can therefore read its fields in
 * a row and check ok() once at the end.
 */
#include "network/lan_json_reader.h"

#include "platform/peer_text.h"

// For a non-object, toObject() yields an empty object, so later lookups simply find nothing.
LANJsonReader::LANJsonReader(const QJsonValue& value)
    : m_object(value.toObject()), m_ok(value.isObject()) {}

// Leaves m_ok alone, so each getter decides whether absence is a failure.
std::optional<QJsonValue> LANJsonReader::present(const char* key) const {
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString LANJsonReader::string(const char* key) {
    const std::optional<QJsonValue> value = present(key);
    if (!value || !value->isString()) {
        m_ok = false;
        return {};
    }
    return PeerText::valid(value->toString());
}

std::optional<QString> LANJsonReader::optionalString(const char* key) {
    const std::optional<QJsonValue> value = present(key);
    // Absence returns before the type check and keeps m_ok: a null passes, a 5 fails.
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        m_ok = false;
        return std::nullopt;
    }
    return PeerText::valid(value->toString());
}

double LANJsonReader::number(const char* key) {
    const std::optional<QJsonValue> value = present(key);
    // JSON has one number type, so 2.5, -1 and 1e300 all pass; range and wholeness are left to the
    // caller.
    if (!value || !value->isDouble()) {
        m_ok = false;
        return 0;
    }
    return value->toDouble();
}

std::optional<double> LANJsonReader::optionalNumber(const char* key) {
    const std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isDouble()) {
        m_ok = false;
        return std::nullopt;
    }
    return value->toDouble();
}

bool LANJsonReader::boolean(const char* key) {
    const std::optional<QJsonValue> value = present(key);
    // Nothing is converted: 1 or "true" fails.
    if (!value || !value->isBool()) {
        m_ok = false;
        return false;
    }
    return value->toBool();
}

std::optional<bool> LANJsonReader::optionalBoolean(const char* key) {
    const std::optional<QJsonValue> value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool()) {
        m_ok = false;
        return std::nullopt;
    }
    return value->toBool();
}

QStringList LANJsonReader::strings(const char* key) {
    QStringList result;
    const std::optional<QJsonArray> array = requiredArray(key);
    if (!array)
        return result;
    for (const QJsonValue& element : *array) {
        if (!element.isString()) {
            m_ok = false;
            // Drops the strings already gathered: ["a", 1] gives an empty list and a failed
            // reader, [] an empty list with m_ok untouched.
            return {};
        }
        result.append(PeerText::valid(element.toString()));
    }
    return result;
}

std::optional<QJsonArray> LANJsonReader::requiredArray(const char* key) {
    const std::optional<QJsonValue> value = present(key);
    if (!value || !value->isArray()) {
        m_ok = false;
        return std::nullopt;
    }
    return value->toArray();
}
