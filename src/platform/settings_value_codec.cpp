/*
 * Turns settings values into tagged JSON entries and back, and tells how many bytes an entry's
 * text takes. normalised() brings a value to one of the kept types or refuses it with an invalid
 * QVariant; sameValue() and encode() expect values in that form. encode() wraps a value as an
 * object with "type" and "value", and decode() reverses it, giving nullopt for what it cannot
 * read. Arrays and dictionaries recurse, so each element carries its own tag. compactText() and
 * indentedText() turn an entry into bytes, and the two byte counters build on them.
 */
#include "platform/settings_value_codec.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <limits>

#include "platform/json_text.h"

namespace {

// These words are the file format: decode() compares against the same literals, so changing one
// here alone makes new entries unreadable, and changing both loses the entries already stored.
QString typeName(SettingsStore::Type type) {
    switch (type) {
        case SettingsStore::Type::boolean:
            return QStringLiteral("bool");
        case SettingsStore::Type::integer:
            return QStringLiteral("integer");
        case SettingsStore::Type::real:
            return QStringLiteral("double");
        case SettingsStore::Type::string:
            return QStringLiteral("string");
        case SettingsStore::Type::data:
            return QStringLiteral("data");
        case SettingsStore::Type::date:
            return QStringLiteral("date");
        case SettingsStore::Type::array:
            return QStringLiteral("array");
        case SettingsStore::Type::dictionary:
            return QStringLiteral("dictionary");
    }
    return {};
}

}  // namespace

// Recurses through lists and maps. An invalid result means the value cannot be kept, so callers
// must test isValid() before using it.
QVariant SettingsValueCodec::normalised(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::QString:
        case QMetaType::QByteArray:
            return value;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
            return QVariant::fromValue<qint64>(value.toLongLong());
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong raw = value.toULongLong();
            // Unsigned values above the signed 64-bit maximum are refused rather than wrapped to a
            // negative number: 9223372036854775807 passes, 9223372036854775808 does not.
            if (raw > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return {};
            return QVariant::fromValue<qint64>(static_cast<qint64>(raw));
        }
        case QMetaType::Float:
            return QVariant::fromValue<double>(value.toDouble());
        case QMetaType::QDateTime: {
            // Only the years the stored ISO 8601 text can write read back.
            const QDateTime date = value.toDateTime().toUTC();
            // The year is checked after the conversion to UTC, because that is the text written:
            // 9999-12-31 23:30 at UTC-2 is 01:30 in the year 10000 and is refused.
            if (!date.isValid() || date.date().year() < 1 || date.date().year() > 9999)
                return {};
            return QVariant::fromValue(date);
        }
        case QMetaType::QStringList: {
            QVariantList list;
            for (const QString& s : value.toStringList())
                list.append(s);
            return list;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            for (const QVariant& element : value.toList()) {
                QVariant n = normalised(element);
                // One element that cannot be kept refuses the whole list, at whatever depth it
                // sits, so a list is never stored with gaps or shifted positions.
                if (!n.isValid())
                    return {};
                list.append(n);
            }
            return list;
        }
        case QMetaType::QVariantMap: {
            QVariantMap map;
            const QVariantMap source = value.toMap();
            for (auto it = source.cbegin(); it != source.cend(); ++it) {
                QVariant n = normalised(it.value());
                if (!n.isValid())
                    return {};
                map.insert(it.key(), n);
            }
            return map;
        }
        default:
            return {};
    }
}

// Both sides should be normalised: the type ids are compared first, so an int 1 and a qint64 1
// differ, as do the integer 1 and the double 1.0.
bool SettingsValueCodec::sameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
    // Elements are compared through this method and not by QVariant's own ==, so the rules for
    // doubles below also hold inside containers: [0.0] and [-0.0] differ.
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!sameValue(la[i], lb[i]))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // QVariantMap keeps its keys sorted, so the key lists match whatever the order of
        // insertion, and once they match mb.value() below finds every key.
        if (ma.keys() != mb.keys())
            return false;
        for (auto it = ma.cbegin(); it != ma.cend(); ++it)
            if (!sameValue(it.value(), mb.value(it.key())))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::Double) {
        // -0 and 0 compare equal but are kept apart (a reader may divide by it or show it).
        const double x = a.toDouble(), y = b.toDouble();
        // NaN never equals itself under ==, so two NaNs are matched explicitly; otherwise a stored
        // NaN would differ from its own copy.
        return (x == y && std::signbit(x) == std::signbit(y)) || (std::isnan(x) && std::isnan(y));
    }
    return a == b;
}

// The integer 5 becomes {"type": "integer", "value": "5"}. The value must be of a type typeOf()
// knows, since its result is dereferenced without a check.
QJsonObject SettingsValueCodec::encode(const QVariant& value) {
    const auto type = SettingsStore::typeOf(value);
    QJsonObject entry{{QStringLiteral("type"), typeName(*type)}};
    QJsonValue encoded;
    switch (*type) {
        case SettingsStore::Type::boolean:
            encoded = value.toBool();
            break;
        // As text: JSON numbers are doubles in most readers and would lose precision.
        case SettingsStore::Type::integer:
            // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 written as
            // a JSON number could come back as 9007199254740992.
            encoded = QString::number(value.toLongLong());
            break;
        // Doubles JSON numbers cannot carry through Qt's reader are written as text: the
        // non-finite ones, and -0 (read back as 0).
        case SettingsStore::Type::real: {
            const double d = value.toDouble();
            if (d == 0 && std::signbit(d))
                encoded = QStringLiteral("-0");
            else if (std::isfinite(d))
                encoded = d;
            else
                encoded = std::isnan(d) ? QStringLiteral("nan")
                                        : (d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
            break;
        }
        case SettingsStore::Type::string:
            encoded = value.toString();
            break;
        case SettingsStore::Type::data:
            // Base64 is plain ASCII without quotes, backslashes or line ends, so it goes into the
            // JSON text unescaped; valueTextBytes() counts on that.
            encoded = QString::fromLatin1(value.toByteArray().toBase64());
            break;
        case SettingsStore::Type::date:
            // Written in UTC with milliseconds, so the text names the same instant wherever the
            // file is read; anything finer than a millisecond is dropped.
            encoded = value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
            break;
        case SettingsStore::Type::array: {
            QJsonArray array;
            for (const QVariant& element : value.toList())
                array.append(encode(element));
            encoded = array;
            break;
        }
        case SettingsStore::Type::dictionary: {
            QJsonObject object;
            const QVariantMap map = value.toMap();
            // The dictionary's own keys sit in an object of their own under "value", so a key
            // called "type" cannot clash with the tag.
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                object.insert(it.key(), encode(it.value()));
            encoded = object;
            break;
        }
    }
    entry.insert(QStringLiteral("value"), encoded);
    return entry;
}

// The tag decides how "value" is read, and a value whose JSON kind does not fit its tag gives
// nullopt instead of being converted.
std::optional<QVariant> SettingsValueCodec::decode(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject entry = json.toObject();
    const QString type = entry.value(QStringLiteral("type")).toString();
    const QJsonValue raw = entry.value(QStringLiteral("value"));
    if (type == QLatin1String("bool")) {
        if (!raw.isBool())
            return std::nullopt;
        return QVariant(raw.toBool());
    }
    if (type == QLatin1String("integer")) {
        bool ok = false;
        // toString() gives an empty string for anything but a JSON string, which fails to parse;
        // so does a number outside the 64-bit range.
        const qint64 v = raw.toString().toLongLong(&ok);
        if (!raw.isString() || !ok)
            return std::nullopt;
        return QVariant::fromValue<qint64>(v);
    }
    if (type == QLatin1String("double")) {
        // The tag keeps the type apart from the spelling: 3.0 may be written as 3 and still comes
        // back as a double.
        if (raw.isDouble())
            return QVariant(raw.toDouble());
        const QString s = raw.toString();
        if (s == QLatin1String("nan"))
            return QVariant(std::nan(""));
        if (s == QLatin1String("inf"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (s == QLatin1String("-inf"))
            return QVariant(-std::numeric_limits<double>::infinity());
        if (s == QLatin1String("-0"))
            return QVariant(-0.0);
        return std::nullopt;
    }
    if (type == QLatin1String("string")) {
        if (!raw.isString())
            return std::nullopt;
        return QVariant(raw.toString());
    }
    if (type == QLatin1String("data")) {
        if (!raw.isString())
            return std::nullopt;
        // Without the abort option Qt skips characters outside the alphabet and returns other
        // bytes than were stored; with it a damaged text makes the entry undecodable.
        auto result = QByteArray::fromBase64Encoding(raw.toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        return QVariant(*result);
    }
    if (type == QLatin1String("date")) {
        // A text without a zone is read as local time before the conversion to UTC; those encode()
        // writes carry the UTC mark.
        const QDateTime date = QDateTime::fromString(raw.toString(), Qt::ISODateWithMs);
        if (!raw.isString() || !date.isValid())
            return std::nullopt;
        return QVariant(date.toUTC());
    }
    if (type == QLatin1String("array")) {
        if (!raw.isArray())
            return std::nullopt;
        QVariantList list;
        for (const QJsonValue& element : raw.toArray()) {
            auto decoded = decode(element);
            // One unreadable element makes the whole array undecodable, so no shortened list
            // passes for the stored one.
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (type == QLatin1String("dictionary")) {
        if (!raw.isObject())
            return std::nullopt;
        QVariantMap map;
        const QJsonObject object = raw.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto decoded = decode(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    // Reached for a missing, non-string or unknown tag, such as a type this build does not have.
    return std::nullopt;
}

// A reader of the layout of a settings file, used to take each entry's text as the file holds
// it and to read a large data entry without copying it through a JSON document. It follows
// only what it is sure of and gives up on anything else (a key twice, a key its caller cannot

QByteArray SettingsValueCodec::compactText(const QJsonValue& entry) {
    // QJsonDocument takes only an array or object at the top, so the entry is wrapped in an array
    // and the brackets are cut off: "[true]" has 6 bytes, and the 4 from position 1 are "true".
    QByteArray text = QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact);
    return JsonText::escapedByteOrderMarks(text.sliced(1, text.size() - 2));
}

QByteArray SettingsValueCodec::indentedText(const QJsonValue& entry) {
    if (!entry.isObject())
        return compactText(entry);
    QByteArray text = QJsonDocument(entry.toObject()).toJson(QJsonDocument::Indented);
    text.chop(1);  // the document's own line end
    // Moves every line but the first eight spaces in, to fit the entry's depth in the file. Line
    // ends inside strings are already escaped as \n, so only layout is touched.
    return JsonText::escapedByteOrderMarks(text.replace("\n", "\n        "));
}

// Returns the size of the indented text and leaves that text in `text`, except for data, where
// `text` stays as it was and the caller must not use it.
qint64 SettingsValueCodec::valueTextBytes(const QVariant& value, QByteArray& text) {
    if (value.typeId() == QMetaType::QByteArray) {
        static const qint64 kFrameBytes = indentedText(encode(QVariant(QByteArray()))).size();
        // Data is counted without encoding it: the frame with an empty value, plus four characters
        // for each three bytes begun. Four bytes give (4 + 2) / 3 = 2 groups, so 8 characters.
        return kFrameBytes + (qint64(value.toByteArray().size()) + 2) / 3 * 4;
    }
    text = indentedText(encode(value));
    return text.size();
}

qint64 SettingsValueCodec::compactTextBytes(const QVariant& value, QByteArray& text) {
    // Data takes the count of the indented frame here too, and again leaves `text` untouched.
    if (value.typeId() == QMetaType::QByteArray)
        return valueTextBytes(value, text);
    text = compactText(encode(value));
    return text.size();
}
