/*
 * Turns the fields of one JSON object into typed values and records the first problem as an error
 * carrying a dotted location. Reads go through a shared lookup that separates absent, null and
 * present values, and the typed readers then check the kind of value found. The error doubles as
 * the reader's state: once it is set, lookups yield nothing, so a caller can read a whole record
 * straight through and test the result once. A separate helper covers the writing side, where a
 * real number may have no JSON form.
 */
#include "automation/automation_json_reader.h"

#include <QJsonValue>
#include <cmath>

#include "platform/uuid_text.h"

AutomationJSONReader::AutomationJSONReader(const QJsonObject& object, QString codingPath)
    : m_object(object), m_codingPath(std::move(codingPath)) {}

// Later errors are dropped, so the one reported is the root cause and not a consequence of it.
void AutomationJSONReader::fail(const MurmelotError& error) {
    if (!m_error)
        m_error = error;
}

// With coding path "[2]" and key "midiNote" this gives "[2].midiNote"; with an empty coding path
// it gives just "midiNote".
QString AutomationJSONReader::path(const QString& key) const {
    return m_codingPath.isEmpty() ? key : m_codingPath + QLatin1Char('.') + key;
}

bool AutomationJSONReader::has(const char* key) const {
    const QJsonValue value = m_object.value(QLatin1String(key));
    return ok() && !value.isUndefined() && !value.isNull();
}

void AutomationJSONReader::failHere(AutomationCodingError::Code code, const char* key,
                                    const QString& description) {
    fail(AutomationCodingError::make(code, description, path(QLatin1String(key))));
}

// Used when the value has the right type but unknown content, hence dataCorrupted where a non-text
// value gives typeMismatch.
void AutomationJSONReader::failNoCase(const char* key, const QString& text) {
    failHere(AutomationCodingError::dataCorrupted, key,
             QStringLiteral("无法识别的枚举值 \"%1\"").arg(text));
}

// An empty result has three causes: an earlier failure, an absent key or a null value. Only ok()
// tells a failure from an optional field that was left out.
std::optional<QJsonValue> AutomationJSONReader::take(const char* key, bool required) {
    if (!ok())
        return std::nullopt;
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined()) {
        if (required)
            failHere(AutomationCodingError::keyNotFound, key,
                     QStringLiteral("缺少必需的键 \"%1\"").arg(QLatin1String(key)));
        return std::nullopt;
    }
    if (value.isNull()) {
        if (required)
            failHere(AutomationCodingError::valueNotFound, key,
                     QStringLiteral("键 \"%1\" 的值为空").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value;
}

std::optional<QString> AutomationJSONReader::optionalText(const char* key) {
    const std::optional<QJsonValue> value = take(key, false);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        failHere(AutomationCodingError::typeMismatch, key,
                 QStringLiteral("键 \"%1\" 应为文本").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value->toString();
}

std::optional<qint64> AutomationJSONReader::optionalInteger(const char* key) {
    const std::optional<QJsonValue> value = take(key, false);
    if (!value)
        return std::nullopt;
    if (value->isDouble()) {
        const QVariant variant = value->toVariant();
        // Taking the integer directly keeps every digit. Through a double, 9007199254740993 would
        // come back as 9007199254740992.
        if (variant.typeId() == QMetaType::LongLong)
            return variant.toLongLong();
        // A number written with a fraction or an exponent still counts when it is whole.
        const double d = value->toDouble();
        // The bound lies just below 2^63 (about 9.22e18), so the cast cannot overflow. 1e3 gives
        // 1000, while 2.5 and 1e19 fall through to the type mismatch below.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(d);
    }
    failHere(AutomationCodingError::typeMismatch, key,
             QStringLiteral("键 \"%1\" 应为整数").arg(QLatin1String(key)));
    return std::nullopt;
}

std::optional<double> AutomationJSONReader::optionalReal(const char* key) {
    const std::optional<QJsonValue> value = take(key, false);
    if (!value)
        return std::nullopt;
    if (!value->isDouble()) {
        failHere(AutomationCodingError::typeMismatch, key,
                 QStringLiteral("键 \"%1\" 应为数字").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value->toDouble();
}

std::optional<bool> AutomationJSONReader::optionalBool(const char* key) {
    const std::optional<QJsonValue> value = take(key, false);
    if (!value)
        return std::nullopt;
    if (!value->isBool()) {
        failHere(AutomationCodingError::typeMismatch, key,
                 QStringLiteral("键 \"%1\" 应为布尔值").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value->toBool();
}

std::optional<QUuid> AutomationJSONReader::optionalUuid(const char* key) {
    // A value that is not text has already failed as a type mismatch in this call; only text that
    // does not parse is reported below.
    const std::optional<QString> text = optionalText(key);
    if (!text)
        return std::nullopt;
    std::optional<QUuid> uuid = parseUuid(*text);
    if (!uuid)
        failHere(AutomationCodingError::dataCorrupted, key,
                 QStringLiteral("无效的UUID文本 \"%1\"").arg(*text));
    return uuid;
}

// Stops at the text: the enum templates look up the case themselves and report an unknown one
// through failNoCase().
std::optional<QString> AutomationJSONReader::enumText(const char* key, bool required) {
    const std::optional<QJsonValue> value = take(key, required);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        failHere(AutomationCodingError::typeMismatch, key,
                 QStringLiteral("键 \"%1\" 应为文本").arg(QLatin1String(key)));
        return std::nullopt;
    }
    return value->toString();
}

QString AutomationJSONReader::text(const char* key) {
    // This lookup only makes a missing or null key an error; the optional reader then fetches the
    // value again and checks its type. The empty text returned on failure is also a valid value,
    // so callers must consult ok().
    if (!take(key, true))
        return {};
    return optionalText(key).value_or(QString());
}

qint64 AutomationJSONReader::integer(const char* key) {
    if (!take(key, true))
        return 0;
    // The zero only stands in after a type failure, since absence was ruled out above.
    return optionalInteger(key).value_or(0);
}

double AutomationJSONReader::real(const char* key) {
    if (!take(key, true))
        return 0;
    return optionalReal(key).value_or(0);
}

bool AutomationJSONReader::boolean(const char* key) {
    if (!take(key, true))
        return false;
    return optionalBool(key).value_or(false);
}

QUuid AutomationJSONReader::uuid(const char* key) {
    if (!take(key, true))
        return {};
    return optionalUuid(key).value_or(QUuid());
}

bool writeFiniteReal(QJsonObject& object, const char* key, double value, const QString& codingPath,
                     std::optional<MurmelotError>& error) {
    if (std::isfinite(value)) {
        object.insert(QLatin1String(key), value);
        return true;
    }
    // An earlier error is kept, but the result is still false and the key is not inserted.
    if (!error) {
        const QString where = codingPath.isEmpty()
                                  ? QString::fromLatin1(key)
                                  : codingPath + QLatin1Char('.') + QLatin1String(key);
        error = AutomationCodingError::make(AutomationCodingError::invalidValue,
                                            QStringLiteral("无法写入非有限数值 %1 (键 \"%2\")")
                                                .arg(QString::number(value), QLatin1String(key)),
                                            where);
    }
    return false;
}
