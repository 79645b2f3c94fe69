#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/json_text.h"
#include "platform/serial_queue.h"

namespace {

constexpr auto kFormatName = "murmelot-settings";
constexpr int kFormatVersion = 1;
// An entry's text of at least this size is kept in the bytes of the file it was read from.
constexpr qsizetype kSharedTextBytes = 64 * 1024;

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

// Brings a supported value into the one representation the store keeps per type,
// or returns an invalid QVariant when the value (or something inside it) is unsupported.
QVariant normalised(const QVariant& value) {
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
            if (raw > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return {};
            return QVariant::fromValue<qint64>(static_cast<qint64>(raw));
        }
        case QMetaType::Float:
            return QVariant::fromValue<double>(value.toDouble());
        case QMetaType::QDateTime: {
            // Only the years the stored ISO 8601 text can write read back.
            const QDateTime date = value.toDateTime().toUTC();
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

// Equality that also requires the same stored type (QVariant's own == treats 1 and 1.0
// as equal, which would hide a change of type).
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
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
        return (x == y && std::signbit(x) == std::signbit(y)) || (std::isnan(x) && std::isnan(y));
    }
    return a == b;
}

QJsonObject encode(const QVariant& value) {
    const auto type = SettingsStore::typeOf(value);
    QJsonObject entry{{QStringLiteral("type"), typeName(*type)}};
    QJsonValue encoded;
    switch (*type) {
        case SettingsStore::Type::boolean:
            encoded = value.toBool();
            break;
        // As text: JSON numbers are doubles in most readers and would lose precision.
        case SettingsStore::Type::integer:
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
            encoded = QString::fromLatin1(value.toByteArray().toBase64());
            break;
        case SettingsStore::Type::date:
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
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                object.insert(it.key(), encode(it.value()));
            encoded = object;
            break;
        }
    }
    entry.insert(QStringLiteral("value"), encoded);
    return entry;
}

std::optional<QVariant> decode(const QJsonValue& json) {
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
        const qint64 v = raw.toString().toLongLong(&ok);
        if (!raw.isString() || !ok)
            return std::nullopt;
        return QVariant::fromValue<qint64>(v);
    }
    if (type == QLatin1String("double")) {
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
        auto result = QByteArray::fromBase64Encoding(raw.toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        return QVariant(*result);
    }
    if (type == QLatin1String("date")) {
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
    return std::nullopt;
}

// A reader of the layout of a settings file, used to take each entry's text as the file holds
// it and to read a large data entry without copying it through a JSON document. It follows
// only what it is sure of and gives up on anything else (a key twice, a key its caller cannot
// read): the caller then reads the file as a whole JSON document.
class LayoutReader {
public:
    explicit LayoutReader(QByteArrayView text)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()) {}

    bool atEnd() {
        space();
        return m_p == m_end;
    }
    qsizetype offset() const { return m_p - m_begin; }
    // Back to a place the cursor was at.
    void seek(qsizetype offset) { m_p = m_begin + offset; }
    // Whether the value at the cursor opens an object, an array.
    bool atObject() {
        space();
        return m_p != m_end && *m_p == '{';
    }
    bool atArray() {
        space();
        return m_p != m_end && *m_p == '[';
    }

    // The members of the object at the cursor: `member` is called with each key's text between
    // its quotes, and whether that holds an escape, while the cursor is at its value, and must
    // leave the cursor past it.
    template <typename Member>
    bool members(Member&& member) {
        return items('{', '}', [&] {
            QByteArrayView key;
            bool escaped = false;
            if (!string(key, escaped))
                return false;
            space();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            space();
            return member(key, escaped);
        });
    }

    // The elements of the array at the cursor: `element` is called with the cursor at each and
    // must leave it past it.
    template <typename Element>
    bool elements(Element&& element) {
        return items('[', ']', element);
    }

    // Past the value at the cursor, without judging it (a JSON parser judges it). A value
    // nested deeper than kDeepest is not followed: read alone it could pass the parser's
    // nesting bound that the whole document fails.
    bool skipValue() {
        space();
        if (m_p == m_end)
            return false;
        if (*m_p == '"')
            return skipString();
        if (*m_p != '{' && *m_p != '[') {
            while (m_p != m_end && !std::strchr(",:}] \t\r\n", *m_p))
                ++m_p;
            return true;
        }
        int depth = 0;
        while (m_p != m_end) {
            switch (*m_p) {
                case '"':
                    if (!skipString())
                        return false;
                    continue;
                case '{':
                case '[':
                    if (++depth > kDeepest)
                        return false;
                    break;
                case '}':
                case ']':
                    if (--depth == 0) {
                        ++m_p;
                        return true;
                    }
                    break;
                default:
                    break;
            }
            ++m_p;
        }
        return false;
    }

    // The string at the cursor: its bytes between the quotes, whether they hold an escape,
    // and the cursor past it.
    bool string(QByteArrayView& content, bool& escaped) {
        if (m_p == m_end || *m_p != '"')
            return false;
        const char* const start = m_p + 1;
        if (!skipString(escaped))
            return false;
        content = QByteArrayView(start, m_p - 1);
        return true;
    }
    // The string at the cursor when it holds no escape: its bytes, and the cursor past it.
    bool plainString(QByteArrayView& content) {
        bool escaped = false;
        return string(content, escaped) && !escaped;
    }

private:
    // The items of the container at the cursor, opened by `open` and closed by `close`, each
    // read by `item` and followed by a comma or the close.
    template <typename Item>
    bool items(char open, char close, Item&& item) {
        space();
        if (m_p == m_end || *m_p != open)
            return false;
        ++m_p;
        space();
        if (m_p != m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        for (;;) {
            if (!item())
                return false;
            space();
            if (m_p == m_end)
                return false;
            if (*m_p == close) {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
                return false;
            ++m_p;
            space();
        }
    }

    void space() {
        while (m_p != m_end && JsonText::isSpace(*m_p))
            ++m_p;
    }
    // Past the string that starts at the cursor; false when it does not end. `escaped` tells
    // whether it holds an escape.
    bool skipString(bool& escaped) {
        const QByteArrayView text(m_begin, m_end);
        const qsizetype close = JsonText::stringEnd(text, m_p - m_begin, escaped);
        if (close >= text.size())
            return false;
        m_p = m_begin + close + 1;
        return true;
    }
    bool skipString() {
        bool escaped = false;
        return skipString(escaped);
    }

    static constexpr int kDeepest = 512;

    const char* const m_begin;
    const char* m_p;
    const char* const m_end;
};

// The base64 text of an entry written exactly as {"type": "data", "value": "..."} (members in
// either order, any spacing, no escapes); nullopt for any other entry.
std::optional<QByteArrayView> plainDataEntry(QByteArrayView text) {
    LayoutReader reader(text);
    std::optional<QByteArrayView> type, value;
    const bool followed = reader.members([&](QByteArrayView key, bool escaped) {
        std::optional<QByteArrayView>* slot = nullptr;
        if (escaped)
            return false;
        if (key == "type" && !type)
            slot = &type;
        else if (key == "value" && !value)
            slot = &value;
        else
            return false;
        QByteArrayView content;
        if (!reader.plainString(content))
            return false;
        *slot = content;
        return true;
    });
    if (!followed || !reader.atEnd() || !type || *type != "data" || !value)
        return std::nullopt;
    return value;
}

// The JSON value `text` holds, read in place (copied only to escape a raw U+FEFF, which Qt's
// reader would drop where it opens a string); nullopt when it is not one.
std::optional<QJsonValue> parsedValue(QByteArrayView text) {
    QByteArray escaped;
    if (text.contains(JsonText::kByteOrderMark)) {
        escaped = JsonText::escapedByteOrderMarks(text.toByteArray());
        text = escaped;
    }
    QJsonParseError error{};
    if (text.startsWith('{')) {
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        return document.object();
    }
    const QJsonDocument document = QJsonDocument::fromJson('[' + text.toByteArray() + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

// The key of an entry as the file writes it between its quotes (`escaped`: with an escape):
// nullopt when the whole-document reading would refuse it. A U+FEFF that opens it is kept,
// raw or escaped.
std::optional<QString> entryKey(QByteArrayView text, bool escaped) {
    if (!escaped) {
        if (!text.isValidUtf8())
            return std::nullopt;
        // QString::fromUtf8 drops a U+FEFF that opens the text; this keeps every one.
        QString key;
        while (text.startsWith(JsonText::kByteOrderMark)) {
            key += QChar(0xFEFF);
            text = text.sliced(JsonText::kByteOrderMark.size());
        }
        return key + QString::fromUtf8(text);
    }
    const std::optional<QJsonValue> key = parsedValue('"' + text.toByteArray() + '"');
    if (!key || !key->isString())
        return std::nullopt;
    return key->toString();
}

// A number token that is a negative zero ("-0", "-0.0", "-0e5").
bool isNegativeZero(QByteArrayView token) {
    if (token.size() < 2 || token[0] != '-')
        return false;
    bool digit = false;
    for (qsizetype i = 1; i < token.size(); ++i) {
        const char c = token[i];
        if (c == 'e' || c == 'E')
            return digit;
        if (c == '0')
            digit = true;
        else if (c != '.')
            return false;
    }
    return digit;
}

// Finds the numbers that are a negative zero and stand as the value of a "double" entry, at any
// depth of arrays and dictionaries, in an entry's text or in the settings document. Qt's JSON
// values cannot hold -0 (they read such a number as 0); the text "-0", which the store writes
// for -0, reads with its sign, so writing each found number as that text keeps the sign.
class NegativeZeros {
public:
    explicit NegativeZeros(QByteArrayView text) : m_text(text), m_reader(text) {}

    // `text` with each negative zero of a "double" entry written as the text "-0"; nullopt when
    // there is none, or when the text is not followed (the parser judges it as it is).
    static std::optional<QByteArray> signedText(QByteArrayView text, bool document) {
        if (!text.contains("-0"))
            return std::nullopt;
        NegativeZeros zeros(text);
        const bool followed = document ? zeros.document() : zeros.entry(0);
        if (!followed || zeros.m_spans.isEmpty())
            return std::nullopt;
        QByteArray result;
        qsizetype from = 0;
        for (const auto& [at, size] : std::as_const(zeros.m_spans)) {
            result += text.sliced(from, at - from);
            result += "\"-0\"";
            from = at + size;
        }
        result += text.sliced(from);
        return result;
    }

private:
    static QString name(QByteArrayView text, bool escaped) {
        return entryKey(text, escaped).value_or(QString());
    }

    // The members of the settings document; those of "values" are entries.
    bool document() {
        return m_reader.members([&](QByteArrayView key, bool escaped) {
            if (name(key, escaped) != QLatin1String("values") || !m_reader.atObject())
                return m_reader.skipValue();
            return m_reader.members([&](QByteArrayView, bool) { return entry(0); });
        });
    }

    // The entry at the cursor: its "type" is read first (it may follow "value"), then its value.
    bool entry(int depth) {
        if (depth > kDeepest || !m_reader.atObject())
            return depth <= kDeepest && m_reader.skipValue();
        const qsizetype start = m_reader.offset();
        QString type;
        if (!m_reader.members([&](QByteArrayView key, bool escaped) {
                QByteArrayView content;
                bool contentEscaped = false;
                if (name(key, escaped) != QLatin1String("type") ||
                    !m_reader.string(content, contentEscaped))
                    return m_reader.skipValue();
                type = name(content, contentEscaped);  // the last "type" counts, as for the parser
                return true;
            }))
            return false;
        const bool array = type == QLatin1String("array");
        const bool dictionary = type == QLatin1String("dictionary");
        if (type != QLatin1String("double") && !array && !dictionary)
            return true;
        const qsizetype end = m_reader.offset();
        m_reader.seek(start);
        const bool followed = m_reader.members([&](QByteArrayView key, bool escaped) {
            if (name(key, escaped) != QLatin1String("value"))
                return m_reader.skipValue();
            if (array && m_reader.atArray())
                return m_reader.elements([&] { return entry(depth + 1); });
            if (dictionary && m_reader.atObject())
                return m_reader.members([&](QByteArrayView, bool) { return entry(depth + 1); });
            const qsizetype from = m_reader.offset();
            if (!m_reader.skipValue())
                return false;
            const qsizetype size = m_reader.offset() - from;
            if (!array && !dictionary && isNegativeZero(m_text.sliced(from, size)))
                m_spans.append({from, size});
            return true;
        });
        return followed && m_reader.offset() == end;
    }

    // Entries within entries: deeper than the layout reader follows a value.
    static constexpr int kDeepest = 256;

    QByteArrayView m_text;
    LayoutReader m_reader;
    QList<std::pair<qsizetype, qsizetype>> m_spans;  // where each is, how long
};

// Where the text of each entry of the document's "values" is in `text` (from, size), for a
// document the JSON parser took whole: keys are read with their escapes, and of a key (or of
// "values") written twice the last counts, as for the parser. Empty when the layout is not
// followed (a value nested deeper than the layout reader follows).
QHash<QString, std::pair<qsizetype, qsizetype>> entrySpans(QByteArrayView text) {
    using Spans = QHash<QString, std::pair<qsizetype, qsizetype>>;
    LayoutReader reader(text);
    Spans spans;
    const bool followed = reader.members([&](QByteArrayView key, bool escaped) {
        if (entryKey(key, escaped) != std::optional<QString>(QStringLiteral("values")) ||
            !reader.atObject())
            return reader.skipValue();
        spans.clear();
        return reader.members([&](QByteArrayView entry, bool entryEscaped) {
            const std::optional<QString> name = entryKey(entry, entryEscaped);
            const qsizetype from = reader.offset();
            if (!name || !reader.skipValue())
                return false;
            spans.insert(*name, {from, reader.offset() - from});
            return true;
        });
    });
    return followed && reader.atEnd() ? spans : Spans();
}

// An entry's text as compact JSON: standard JSON that Qt's reader takes back as it was (every
// U+FEFF escaped), and never much larger than any text that reads as the same value.
QByteArray compactEntryText(const QJsonValue& entry) {
    QByteArray text = QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact);
    return JsonText::escapedByteOrderMarks(text.sliced(1, text.size() - 2));
}

// An entry's text as the file holds it when a value a caller stored is written: objects as the
// indented document lays them out at the depth of an entry, anything else compact.
QByteArray entryText(const QJsonValue& entry) {
    if (!entry.isObject())
        return compactEntryText(entry);
    QByteArray text = QJsonDocument(entry.toObject()).toJson(QJsonDocument::Indented);
    text.chop(1);  // the document's own line end
    return JsonText::escapedByteOrderMarks(text.replace("\n", "\n        "));
}

QByteArray keyText(const QString& key) {
    const QByteArray text = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    return JsonText::escapedByteOrderMarks(text.sliced(1, text.size() - 2));
}

// The document's own text around its entries, as writeFile() lays it out.
QByteArray documentHead() {
    return QByteArray("{\n    \"format\": \"") + kFormatName + "\",\n    \"values\": {\n";
}
QByteArray documentTail() {
    return "    },\n    \"version\": " + QByteArray::number(kFormatVersion) + "\n}\n";
}

// What an entry with `textBytes` of text adds to the file: its indent, key, colon and separator
// ("," and a line end; the last entry's has no comma, which the file's size takes off).
qint64 lineBytes(const QString& key, qint64 textBytes) {
    return 8 + keyText(key).size() + 2 + textBytes + 2;
}

// The size of the text entryText() writes for `value`. `text` receives that text, except for
// data, whose text (its base64) the writer encodes on its own thread: its size follows from the
// count of its bytes.
qint64 valueTextBytes(const QVariant& value, QByteArray& text) {
    if (value.typeId() == QMetaType::QByteArray) {
        static const qint64 kFrameBytes = entryText(encode(QVariant(QByteArray()))).size();
        return kFrameBytes + (qint64(value.toByteArray().size()) + 2) / 3 * 4;
    }
    text = entryText(encode(value));
    return text.size();
}

// The same for a value the store read or moves rather than one a caller stored: its text
// compact, so that no layout makes it many times the size of the text it was read from
// (nesting indented a level per depth would); data as valueTextBytes() counts it.
qint64 compactTextBytes(const QVariant& value, QByteArray& text) {
    if (value.typeId() == QMetaType::QByteArray)
        return valueTextBytes(value, text);
    text = compactEntryText(encode(value));
    return text.size();
}

// Writes `pieces`, one after another, atomically as `path`, 0600 in a 0700 folder. The error, or
// nullopt.
std::optional<QString> writePrivateFile(const QString& path, const QList<QByteArrayView>& pieces) {
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QFile::setPermissions(info.absolutePath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A short write is not an error to QSaveFile (a full disk or a size limit gives one),
    // so check the count: committing a cut-off document would destroy every setting.
    for (const QByteArrayView piece : pieces) {
        if (file.write(piece.data(), piece.size()) != piece.size()) {
            file.cancelWriting();
            file.commit();
            return QStringLiteral("写入不完整");
        }
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> writePrivateFile(const QString& path, const QByteArray& bytes) {
    return writePrivateFile(path, QList<QByteArrayView>{bytes});
}

// The longest name an aside file gives a key, and what of a longer one's name it keeps before
// its digest.
constexpr qsizetype kMaxKeyNameChars = 96;
constexpr qsizetype kKeyNameStartChars = 48;

// The part of an aside file's name that stands for `key` (see SettingsStore::moveEntryToFile):
// never a path of its own, whatever the key holds ('/', "..", a NUL, any length). The plain
// form is reversible; '~' never appears in it (written as "%7E"), so a digest's name cannot be
// a plain one.
QString keyName(const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    const QByteArray name = utf8.toPercentEncoding(QByteArray(), QByteArrayLiteral("~"));
    if (name.size() <= kMaxKeyNameChars)
        return QString::fromLatin1(name);
    qsizetype cut = kKeyNameStartChars;
    for (qsizetype i = cut - 2; i < cut; ++i)
        if (name.at(i) == '%')
            cut = i;  // not inside an escape
    const QByteArray digest =
        QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex().first(32);
    return QString::fromLatin1(name.first(cut) + '~' + digest);
}

// The file of `key`'s bytes beside the settings file at `filePath`, in its folder: one an
// earlier start wrote with the same bytes, else a new one. nullopt when none could be written:
// why goes to `error`, else to a "❌" line.
std::optional<QString> writeAsideFileBeside(const QString& filePath, const QString& key,
                                            const QByteArray& bytes, QString* error = nullptr) {
    const QFileInfo settingsFile(filePath);
    const QDir folder = settingsFile.absoluteDir();
    const QString prefix =
        settingsFile.fileName() + QLatin1Char('.') + keyName(key) + QStringLiteral(".unreadable-");
    // Starts that could not write the settings file found the same bytes there again: the
    // file they kept is kept once. Only files of the same size are read; names are compared
    // as they are (a name filter would read the settings file's name as a pattern).
    const QFileInfoList inFolder = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : inFolder) {
        if (!info.fileName().startsWith(prefix) || info.size() != bytes.size())
            continue;
        QFile file(info.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly) && file.read(bytes.size() + 1) == bytes)
            return info.absoluteFilePath();
    }
    // A name no other file has (a link included): an earlier start's file of the same key stays
    // as it is.
    const QString base = folder.filePath(prefix) + QDateTime::currentDateTime().toString(
                                                       QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString path = base;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = base + QLatin1Char('-') + QString::number(n);
    if (const std::optional<QString> failure = writePrivateFile(path, bytes)) {
        if (error)
            *error = *failure;
        else
            Console::line(QStringLiteral("❌ 无法另存 %1 为 %2: %3").arg(key, path, *failure));
        return std::nullopt;
    }
    return path;
}

// What the atomic write of `path` needs: a writable file (QSaveFile refuses to replace a
// read-only one) and room for a new file beside the file a symbolic link names.
std::optional<QString> replaceProblem(const QString& path) {
    QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return QStringLiteral("文件只读");
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops)
        info.setFile(info.symLinkTarget());
    if (info.exists() && !info.isWritable())
        return QStringLiteral("%1 只读").arg(info.filePath());
    QFileInfo folder(info.absolutePath());
    if (!folder.exists()) {
        // Made at the first write: the nearest folder that exists must take it.
        while (!folder.exists() && !folder.isRoot())
            folder.setFile(folder.absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return QStringLiteral("无法创建文件夹 %1").arg(info.absolutePath());
        return std::nullopt;
    }
    // The new file is made under the file's name with six characters added, as the atomic
    // write makes its own.
    QByteArray probe = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return QStringLiteral("无法在 %1 中创建文件: %2")
            .arg(info.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    ::unlink(probe.constData());
    return std::nullopt;
}

}  // namespace

SettingsStore::SettingsStore(const QString& filePath, QObject* parent,
                             std::chrono::milliseconds writeInterval, Clock* clock)
    : QObject(parent),
      m_filePath(filePath),
      m_writeInterval(writeInterval),
      m_clock(clock ? *clock : Clock::system()) {
    load();
}

SettingsStore::~SettingsStore() {
    flush();
    std::unique_ptr<SerialQueue> writer;
    {
        std::unique_lock writeLock(m_writeMutex);
        m_writeTimer.reset();
        writer = std::move(m_writer);
    }
    writer.reset();  // a timed write still armed is dropped: flush() wrote what it would
}

namespace {
// Main thread, before and at the first use of the standard store.
std::chrono::milliseconds g_standardWriteInterval = SettingsStore::kWriteInterval;
std::atomic<bool> g_standardMade{false};
}  // namespace

SettingsStore& SettingsStore::standard() {
    static SettingsStore* store = [] {
        g_standardMade = true;
        return new SettingsStore(standardFilePath(), nullptr, g_standardWriteInterval);
    }();
    return *store;
}

bool SettingsStore::setStandardWriteInterval(std::chrono::milliseconds interval) {
    if (g_standardMade)
        return false;
    g_standardWriteInterval = interval;
    return true;
}

QString SettingsStore::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Murmelot/settings.json");
}

std::optional<SettingsStore::Type> SettingsStore::typeOf(const QVariant& value) {
    const QVariant n = normalised(value);
    switch (n.typeId()) {
        case QMetaType::Bool:
            return Type::boolean;
        case QMetaType::LongLong:
            return Type::integer;
        case QMetaType::Double:
            return Type::real;
        case QMetaType::QString:
            return Type::string;
        case QMetaType::QByteArray:
            return Type::data;
        case QMetaType::QDateTime:
            return Type::date;
        case QMetaType::QVariantList:
            return Type::array;
        case QMetaType::QVariantMap:
            return Type::dictionary;
        default:
            return std::nullopt;
    }
}

void SettingsStore::load() {
    const QByteArray name = QFile::encodeName(m_filePath);
    // Opened without blocking (a pipe in the file's place would wait for a writer) and judged
    // by what it is before a byte is read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return;  // a first start
    const auto cannotRead = [this](const QString& why) {
        m_readOnly = true;
        Console::line(QStringLiteral("❌ 无法打开设置文件 %1: %2；本次运行的设置更改不会保存")
                          .arg(m_filePath, why));
    };
    // A file we cannot read may still hold every setting: never move it or write over it.
    if (fd < 0) {
        cannotRead(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        cannotRead(st.st_mode == 0       ? QString::fromLocal8Bit(std::strerror(error))
                   : S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                         : QStringLiteral("不是普通文件"));
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Only the bytes of a file that was read in full are judged below; at most one byte more
    // than the bound is read, so neither a huge file nor one that grows meanwhile is read whole.
    QFile file;
    QByteArray bytes;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        bytes = file.read(kMaxFileBytes + 1);
    else
        ::close(fd);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        cannotRead(file.errorString());
        return;
    }
    file.close();
    if (bytes.size() > kMaxFileBytes) {
        keepFileAside(QStringLiteral("设置文件超过 %1 MiB 上限，未载入").arg(kMaxFileBytes >> 20),
                      SetAsideFile::Reason::tooLarge);
        return;
    }
    std::optional<Loaded> loaded = readByEntry(bytes);
    if (!loaded)
        loaded = readWhole(bytes);
    bytes = QByteArray();  // what is kept of it is shared with the entry texts
    if (!loaded) {
        keepFileAside(QStringLiteral("设置文件无法读取"), SetAsideFile::Reason::unreadable);
        return;
    }
    m_values = std::move(loaded->values);
    m_undecodable = std::move(loaded->undecodable);
    m_entryTexts = std::move(loaded->entryTexts);
    // Every entry is counted as the writer writes it: the text kept for it, else the text it
    // is given now, compact (kept too, so the writer does not encode it again), data by its
    // size.
    const auto count = [this](const QString& key, const auto& fresh) {
        if (const auto kept = m_entryTexts.constFind(key); kept != m_entryTexts.cend()) {
            countEntry(key, kept->size);
            return;
        }
        QByteArray text;
        const qint64 bytes = fresh(text);
        if (!text.isEmpty())
            m_entryTexts.insert(key, EntryText{text, 0, text.size()});
        countEntry(key, bytes);
    };
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        count(it.key(), [&](QByteArray& text) { return compactTextBytes(it.value(), text); });
    for (auto it = m_undecodable.constBegin(); it != m_undecodable.constEnd(); ++it)
        count(it.key(), [&](QByteArray& text) {
            text = compactEntryText(it.value());
            return qint64(text.size());
        });
    setEntriesAside(loaded->unreadable);
}

void SettingsStore::setEntriesAside(const QList<std::pair<QString, QByteArray>>& entries) {
    for (const auto& [key, text] : entries) {
        // Under its key, as the file held it, as moveEntryToFile() keeps an entry.
        const QByteArray bytes = '{' + keyText(key) + ':' + text + '}';
        QString error;
        if (const std::optional<QString> path =
                writeAsideFileBeside(m_filePath, key, bytes, &error)) {
            Console::line(
                QStringLiteral("❌ 设置文件中的 %1 无法读取，已单独另存为 %2，其余设置照常载入")
                    .arg(key, *path));
            noteSetAside({key, {}, SetAsideEntry::Reason::unreadable, *path, {}});
            continue;
        }
        // Nowhere to keep it but the settings file: it stays there as the file held it, and the
        // other settings load and change as usual.
        Console::line(QStringLiteral("❌ 设置文件中的 %1 无法读取，也无法另存（%2）：已原样留在设置"
                                     "文件中，其余设置照常载入")
                          .arg(key, error));
        m_unreadable.insert(key, text);
        countEntry(key, text.size());
        noteSetAside({key, {}, SetAsideEntry::Reason::unreadable, {}, {}});
    }
}

std::optional<SettingsStore::Loaded> SettingsStore::readByEntry(const QByteArray& bytes) {
    LayoutReader reader(bytes);
    struct Member {
        QString key;
        qsizetype from;
        qsizetype size;
    };
    QList<Member> members;
    qsizetype valuesFrom = -1, valuesTo = -1;
    const bool followed = reader.members([&](QByteArrayView key, bool escaped) {
        if (escaped)
            return false;  // it could name "values"
        if (key != "values")
            return reader.skipValue();
        if (valuesFrom >= 0)
            return false;
        valuesFrom = reader.offset();
        const bool entriesFollowed = reader.members([&](QByteArrayView keyText, bool escaped) {
            std::optional<QString> key = entryKey(keyText, escaped);
            if (!key)
                return false;
            const qsizetype from = reader.offset();
            if (!reader.skipValue())
                return false;
            members.append({std::move(*key), from, reader.offset() - from});
            return true;
        });
        valuesTo = reader.offset();
        return entriesFollowed;
    });
    if (!followed || !reader.atEnd() || valuesFrom < 0)
        return std::nullopt;
    // Everything but the entries is judged by the JSON parser: the file with its "values"
    // emptied must be a settings file.
    QJsonParseError error{};
    const QJsonDocument shell =
        QJsonDocument::fromJson(bytes.first(valuesFrom) + "{}" + bytes.sliced(valuesTo), &error);
    if (error.error != QJsonParseError::NoError || !shell.isObject() ||
        shell.object().value(QStringLiteral("format")).toString() != QLatin1String(kFormatName))
        return std::nullopt;
    Loaded loaded;
    QSet<QString> seen;
    for (const Member& member : members) {
        if (seen.contains(member.key))
            return std::nullopt;  // which of the two counts is the parser's to say
        seen.insert(member.key);
        const QByteArrayView text = QByteArrayView(bytes).sliced(member.from, member.size);
        const auto keepText = [&] {
            loaded.entryTexts.insert(member.key, keptText(bytes, member.from, member.size));
        };
        // Base64 that decodes in the plain layout is standard JSON as it stands.
        if (const std::optional<QByteArrayView> base64 = plainDataEntry(text)) {
            const QByteArray raw = QByteArray::fromRawData(base64->data(), base64->size());
            if (auto decoded =
                    QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors)) {
                loaded.values.insert(member.key, QVariant(*decoded));
                keepText();
                continue;
            }
        }
        const std::optional<QJsonValue> entry = parsedValue(text);
        if (!entry) {
            // A number past the range of a double, text that is not JSON: set aside alone.
            loaded.unreadable.append({member.key, text.toByteArray()});
            continue;
        }
        std::optional<QJsonValue> signedEntry;
        if (const std::optional<QByteArray> signedText = NegativeZeros::signedText(text, false))
            signedEntry = parsedValue(*signedText);
        if (auto decoded = decode(signedEntry ? *signedEntry : *entry))
            loaded.values.insert(member.key, *decoded);
        else
            loaded.undecodable.insert(member.key, *entry);
        // Later saves carry a text as it is only when every reader takes it back as read: text
        // only a lenient reader takes ("1.", "\q", a raw control character), or with a raw
        // U+FEFF, is written anew at the next save.
        if (!text.contains(JsonText::kByteOrderMark) && JsonText::isStandard(text))
            keepText();
    }
    return loaded;
}

SettingsStore::EntryText SettingsStore::keptText(const QByteArray& bytes, qsizetype from,
                                                 qsizetype size) {
    // A large entry's text stays where it was read (copying it costs what it saved); a small
    // one is copied, so the file's bytes are not held for the run by a few small entries once
    // the large ones have changed.
    if (size >= kSharedTextBytes)
        return EntryText{bytes, from, size};
    return EntryText{bytes.sliced(from, size), 0, size};
}

std::optional<SettingsStore::Loaded> SettingsStore::readWhole(const QByteArray& bytes) {
    // Every U+FEFF in a string is kept (see JsonText::kByteOrderMark); one that opens the file
    // is a byte-order mark, which the parser passes over.
    const bool marked = bytes.startsWith(JsonText::kByteOrderMark);
    const qsizetype textFrom = marked ? JsonText::kByteOrderMark.size() : 0;
    const QByteArray text = marked ? bytes.sliced(textFrom) : bytes;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(JsonText::escapedByteOrderMarks(text), &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        root.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName) ||
        !root.value(QStringLiteral("values")).isObject())
        return std::nullopt;
    Loaded loaded;
    const QJsonObject values = root.value(QStringLiteral("values")).toObject();
    // The values are decoded from the document with each -0 written so that it keeps its sign;
    // entries that do not decode are kept as the file says.
    QJsonObject signedValues;
    if (const std::optional<QByteArray> signedText = NegativeZeros::signedText(text, true))
        signedValues = QJsonDocument::fromJson(JsonText::escapedByteOrderMarks(*signedText))
                           .object()
                           .value(QStringLiteral("values"))
                           .toObject();
    // Each entry's text as the file holds it, kept as the entry reader keeps it: only standard
    // JSON without a raw U+FEFF that reads alone as the document read it. Any other entry is
    // written anew.
    const QHash<QString, std::pair<qsizetype, qsizetype>> spans =
        entrySpans(QByteArrayView(bytes).sliced(textFrom));
    // A key is in one of the two maps only, whatever the parser made of the file: the one
    // read last counts.
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto signedValue = signedValues.constFind(it.key());
        if (auto decoded =
                decode(signedValue != signedValues.constEnd() ? *signedValue : it.value())) {
            loaded.values.insert(it.key(), *decoded);
            loaded.undecodable.remove(it.key());
        } else {
            loaded.undecodable.insert(it.key(), it.value());
            loaded.values.remove(it.key());
        }
        const auto span = spans.constFind(it.key());
        if (span == spans.cend())
            continue;
        const qsizetype from = textFrom + span->first;
        const QByteArrayView entry = QByteArrayView(bytes).sliced(from, span->second);
        if (!entry.contains(JsonText::kByteOrderMark) && JsonText::isStandard(entry) &&
            parsedValue(entry) == std::optional<QJsonValue>(it.value()))
            loaded.entryTexts.insert(it.key(), keptText(bytes, from, span->second));
    }
    return loaded;
}

void SettingsStore::keepFileAside(const QString& why, SetAsideFile::Reason reason) {
    // Never write over a file we did not load: keep it for the operator to recover.
    const QString aside =
        m_filePath + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    const bool moved = QFile::rename(m_filePath, aside);
    // A file that could not be moved stays where it is, so it must not be replaced.
    m_readOnly = !moved;
    if (!moved)
        m_refusedInPlace = reason;
    if (moved) {
        m_setAside = SetAsideFile{reason, aside};
        Console::line(QStringLiteral("❌ %1，已另存为 %2；本次以默认设置启动").arg(why, aside));
    } else {
        Console::line(
            QStringLiteral("❌ %1，也无法另存为 %2；本次运行的设置更改不会保存").arg(why, aside));
    }
}

std::optional<SettingsStore::WriteFailure> SettingsStore::writeFile(
    const Snapshot& snapshot, QHash<QString, EntryText>& encoded) const {
    // On the writer, unlocked: the snapshot is this write's own. The document is laid out as
    // the indented JSON document lays it out; only entries without a kept text are encoded,
    // and kept texts go to the file from where they are, uncopied. Each key is written once,
    // whatever the maps hold: a key written twice would also free the text of its first
    // writing (in `encoded`) while the pieces still point into it.
    QStringList keys =
        snapshot.values.keys() + snapshot.undecodable.keys() + snapshot.unreadable.keys();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    QList<QByteArray> owners;  // what the pieces below point into
    QList<QByteArrayView> pieces;
    owners.reserve(keys.size() + 1);
    pieces.reserve(3 * keys.size() + 2);
    owners.append(documentHead());
    pieces.append(owners.back());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i];
        owners.append("        " + keyText(key) + ": ");
        pieces.append(owners.back());
        auto text = snapshot.entryTexts.constFind(key);
        const auto unreadable = snapshot.unreadable.constFind(key);
        if (text != snapshot.entryTexts.cend()) {
            pieces.append(text->view());
        } else if (unreadable != snapshot.unreadable.cend()) {
            pieces.append(*unreadable);
        } else {
            const auto value = snapshot.values.constFind(key);
            const QByteArray fresh =
                entryText(value != snapshot.values.cend() ? QJsonValue(encode(*value))
                                                          : snapshot.undecodable.value(key));
            text = encoded.insert(key, EntryText{fresh, 0, fresh.size()});
            pieces.append(text->view());
        }
        pieces.append(i + 1 < keys.size() ? QByteArrayView(",\n") : QByteArrayView("\n"));
    }
    owners.append(documentTail());
    pieces.append(owners.back());
    qint64 size = 0;
    for (const QByteArrayView piece : pieces)
        size += piece.size();
    if (size > kMaxFileBytes) {
        // The next start would refuse it whole: the file stays as it was last written.
        Console::line(
            QStringLiteral(
                "❌ 设置文件将有 %1 字节，超过 %2 MiB 上限，未写入；文件保持上次写入的内容")
                .arg(size)
                .arg(kMaxFileBytes >> 20));
        return WriteFailure::tooLarge;
    }
    std::optional<QString> failure;
    if (m_fileWrite) {
        QByteArray bytes;
        for (const QByteArrayView piece : pieces)
            bytes += piece;
        failure = m_fileWrite(m_filePath, bytes);
    } else {
        failure = writePrivateFile(m_filePath, pieces);
    }
    if (failure) {
        Console::line(QStringLiteral("❌ 无法写入设置文件 %1: %2").arg(m_filePath, *failure));
        return WriteFailure::failed;
    }
    return std::nullopt;
}

void SettingsStore::changedOnDisk() {
    if (m_readOnly || m_writesStopped)
        return;
    m_pending = true;
    if (m_armed)
        return;  // the write under way or timed takes this change too
    m_armed = true;
    armWriter(restOfInterval());
}

std::chrono::nanoseconds SettingsStore::restOfInterval() const {
    if (!m_lastWriteEnd)
        return std::chrono::nanoseconds(0);
    return std::max(*m_lastWriteEnd + m_writeInterval - m_clock.uptime(),
                    std::chrono::nanoseconds(0));
}

void SettingsStore::armWriter(std::chrono::nanoseconds delay) {
    if (!m_writer)
        m_writer = std::make_unique<SerialQueue>(QStringLiteral("settings writer"));
    if (delay <= std::chrono::nanoseconds(0)) {
        m_writer->async([this] { writeDue(); });
        return;
    }
    // The timer runs on the writer's thread, which runs an event loop for as long as the
    // store lives, so a gathered write never waits for the main loop. A timer still running
    // from before a flush() is replaced: the new one covers what it would have written.
    m_writeTimer = m_clock.singleShot(delay, m_writer->context(), [this] { writeDue(); });
}

void SettingsStore::writeDue() {
    {
        std::unique_lock writeLock(m_writeMutex);
        if (!m_pending) {
            m_armed = false;
            return;
        }
        // flush() may have written since this was timed: the interval counts from its end.
        if (const std::chrono::nanoseconds rest = restOfInterval(); rest > rest.zero()) {
            armWriter(rest);
            return;
        }
    }
    writePending();
}

void SettingsStore::writePending() {
    Snapshot snapshot;
    {
        std::unique_lock writeLock(m_writeMutex);
        if (!m_pending)
            return;
        m_pending = false;
        // Gathered before a problem was named: what waits is not kept, as the operator was told.
        if (m_writesStopped) {
            m_armed = false;
            return;
        }
        ++m_writes;
        std::unique_lock lock(m_mutex);
        snapshot.values = m_values;
        snapshot.undecodable = m_undecodable;
        snapshot.unreadable = m_unreadable;
        snapshot.entryTexts = m_entryTexts;
        snapshot.changeSerial = m_changeSerial;
    }
    QHash<QString, EntryText> encoded;
    const std::optional<WriteFailure> failure = writeFile(snapshot, encoded);
    {
        // The snapshot shares its data with the store's own values until one side lets go.
        // The changing thread changes its values in place once it finds itself alone in
        // holding them, and only the store's lock orders that finding after this thread's
        // reads: a release that may leave it alone goes under the lock. Values the store has
        // already let go of (it changed since) are this thread's alone, and are freed below,
        // outside the lock, whatever their size.
        std::unique_lock lock(m_mutex);
        if (!snapshot.values.isDetached())
            snapshot.values = {};
        snapshot.undecodable = QJsonObject();
        if (!snapshot.unreadable.isDetached())
            snapshot.unreadable = {};
        if (!snapshot.entryTexts.isDetached())
            snapshot.entryTexts = {};
        // A text is kept only for a key that did not change after the snapshot.
        for (auto it = encoded.cbegin(); it != encoded.cend(); ++it) {
            if (m_changedAt.value(it.key()) <= snapshot.changeSerial &&
                (m_values.contains(it.key()) || m_undecodable.contains(it.key())))
                m_entryTexts.insert(it.key(), it.value());
        }
    }
    encoded.clear();
    snapshot = Snapshot();
    std::unique_lock writeLock(m_writeMutex);
    m_unsaved = failure.has_value();
    const bool began = failure && failure != m_notWritten;
    m_notWritten = failure;
    m_lastWriteEnd = m_clock.uptime();
    // A change made while this write ran waits a full interval from its end.
    if (m_pending)
        armWriter(m_writeInterval);
    else
        m_armed = false;
    writeLock.unlock();
    if (began)
        announceNotWritten(*failure);
}

bool SettingsStore::flush() {
    SerialQueue* writer = nullptr;
    {
        std::unique_lock writeLock(m_writeMutex);
        if (!m_writer)
            return true;  // nothing was ever handed to a writer
        writer = m_writer.get();
    }
    // Behind the write under way, if any; the writer lives until the destructor, which calls
    // this first on the same thread. Only once that write has ended is it known whether it
    // failed: what a failed write (that one or an earlier) left out of the file, which no later
    // change may come to take along (the quit, say), is tried once more.
    writer->sync([this] { writePending(); });
    {
        std::unique_lock writeLock(m_writeMutex);
        if (!m_unsaved || m_readOnly || m_writesStopped)
            return !m_unsaved;
        m_pending = true;
    }
    writer->sync([this] { writePending(); });
    std::unique_lock writeLock(m_writeMutex);
    return !m_unsaved;
}

int SettingsStore::fileWriteCount() const {
    std::unique_lock writeLock(m_writeMutex);
    return m_writes;
}

void SettingsStore::announce(const QString& key) {
    if (QThread::currentThread() == thread()) {
        emit valueChanged(key);
    } else {
        QMetaObject::invokeMethod(
            this, [this, key] { emit valueChanged(key); }, Qt::QueuedConnection);
    }
}

QStringList SettingsStore::takeRefusedKeys() {
    std::unique_lock lock(m_mutex);
    return std::exchange(m_refusedUnclaimed, {});
}

void SettingsStore::announceRefused(const QString& key) {
    if (QThread::currentThread() == thread()) {
        emit changeRefused(key);
    } else {
        QMetaObject::invokeMethod(
            this, [this, key] { emit changeRefused(key); }, Qt::QueuedConnection);
    }
}

void SettingsStore::announceNotWritten(WriteFailure failure) const {
    // Announcing is not a change of the store: the const readers that find a problem
    // (fileWriteProblem()) announce it too.
    auto* self = const_cast<SettingsStore*>(this);
    if (QThread::currentThread() == thread()) {
        emit self->fileNotWritten(failure);
    } else {
        QMetaObject::invokeMethod(
            self, [self, failure] { emit self->fileNotWritten(failure); }, Qt::QueuedConnection);
    }
}

bool SettingsStore::contains(const QString& key) const {
    std::unique_lock lock(m_mutex);
    return m_values.contains(key);
}

bool SettingsStore::hasEntry(const QString& key) const {
    std::unique_lock lock(m_mutex);
    return m_values.contains(key) || m_undecodable.contains(key) || m_unreadable.contains(key);
}

QStringList SettingsStore::keys() const {
    std::unique_lock lock(m_mutex);
    return m_values.keys();
}

QVariant SettingsStore::lookup(const QString& key) const {
    std::unique_lock lock(m_mutex);
    auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return *it;
    return m_defaults.value(key);
}

QVariant SettingsStore::value(const QString& key) const {
    return lookup(key);
}

template <typename T>
std::optional<T> SettingsStore::typed(const QString& key, Type type) const {
    std::unique_lock lock(m_mutex);
    for (const auto* domain : {&m_values, &m_defaults}) {
        auto it = domain->constFind(key);
        if (it != domain->cend() && typeOf(*it) == type)
            return it->template value<T>();
    }
    return std::nullopt;
}

std::optional<bool> SettingsStore::boolValue(const QString& key) const {
    return typed<bool>(key, Type::boolean);
}
std::optional<qint64> SettingsStore::integerValue(const QString& key) const {
    return typed<qint64>(key, Type::integer);
}
std::optional<double> SettingsStore::doubleValue(const QString& key) const {
    return typed<double>(key, Type::real);
}
std::optional<QString> SettingsStore::stringValue(const QString& key) const {
    return typed<QString>(key, Type::string);
}
std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    return typed<QByteArray>(key, Type::data);
}
std::optional<QDateTime> SettingsStore::dateValue(const QString& key) const {
    return typed<QDateTime>(key, Type::date);
}
std::optional<QVariantList> SettingsStore::arrayValue(const QString& key) const {
    return typed<QVariantList>(key, Type::array);
}
std::optional<QVariantMap> SettingsStore::dictionaryValue(const QString& key) const {
    return typed<QVariantMap>(key, Type::dictionary);
}

bool SettingsStore::setValue(const QString& key, const QVariant& value, qint64 maxFileBytes) {
    const QVariant stored = normalised(value);
    if (!stored.isValid())
        return false;
    // Encoded before the locks are taken (data is only counted: the writer encodes it).
    QByteArray text;
    const qint64 textBytes = valueTextBytes(stored, text);
    std::unique_lock writeLock(m_writeMutex);
    bool changed = false;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_values.find(key);
        changed = it == m_values.end() || !sameValue(*it, stored);
        if (changed && m_held.contains(key)) {
            lock.unlock();
            writeLock.unlock();
            refusedAsHeld(key);
            return false;
        }
        if (changed) {
            const qint64 before = fileBytesLocked({});
            const qint64 after = fileBytesLocked({{key, textBytes}});
            if (after > maxFileBytes && after > before) {
                // The console says it once per key; every refusal is announced all the same, so
                // the operator hears of each change that was lost, not only the first.
                const bool said = m_refusedForSize.contains(key);
                m_refusedForSize.insert(key);
                if (!m_refusedUnclaimed.contains(key))
                    m_refusedUnclaimed.append(key);
                lock.unlock();
                writeLock.unlock();
                if (!said)
                    Console::line(QStringLiteral("❌ 设置文件将有 %1 字节，超过上限 %2 字节：%3 "
                                                 "的更改未保存")
                                      .arg(after)
                                      .arg(maxFileBytes)
                                      .arg(key));
                announceRefused(key);
                return false;
            }
        }
        m_values.insert(key, stored);
        m_undecodable.remove(key);
        if (changed) {
            entryChanged(key);
            if (!text.isEmpty())
                m_entryTexts.insert(key, EntryText{text, 0, text.size()});
            countEntry(key, textBytes);
            m_refusedForSize.remove(key);
        }
    }
    // A value the file already holds is not written again: windows and managers store what
    // they resolved at every start, and each write waits for the disk.
    if (changed || m_unsaved)
        changedOnDisk();
    writeLock.unlock();
    if (changed)
        announce(key);
    return true;
}

void SettingsStore::remove(const QString& key) {
    if (refusedAsHeld(key))
        return;
    std::unique_lock writeLock(m_writeMutex);
    bool existed = false;
    {
        std::unique_lock lock(m_mutex);
        existed = m_values.remove(key) > 0;
        existed = m_undecodable.contains(key) || m_unreadable.contains(key) || existed;
        m_undecodable.remove(key);
        if (existed) {
            entryChanged(key);
            countEntry(key, -1);
        }
    }
    if (!existed)
        return;
    changedOnDisk();
    writeLock.unlock();
    announce(key);
}

void SettingsStore::entryChanged(const QString& key) {
    m_entryTexts.remove(key);
    m_unreadable.remove(key);
    m_changedAt.insert(key, ++m_changeSerial);
}

bool SettingsStore::sameEntryLocked(const QString& a, const QString& b) const {
    const auto valueA = m_values.constFind(a), valueB = m_values.constFind(b);
    if (valueA != m_values.cend() || valueB != m_values.cend())
        return valueA != m_values.cend() && valueB != m_values.cend() &&
               sameValue(*valueA, *valueB);
    if (m_undecodable.contains(a) || m_undecodable.contains(b))
        return m_undecodable.contains(a) && m_undecodable.contains(b) &&
               m_undecodable.value(a) == m_undecodable.value(b);
    const auto textA = m_unreadable.constFind(a), textB = m_unreadable.constFind(b);
    return textA != m_unreadable.cend() && textB != m_unreadable.cend() && *textA == *textB;
}

bool SettingsStore::refusedAsHeld(const QString& key) {
    {
        std::unique_lock lock(m_mutex);
        if (!m_held.contains(key))
            return false;
        if (m_heldTold.contains(key))
            return true;
        m_heldTold.insert(key);
    }
    Console::line(
        QStringLiteral("❌ %1 的数据无处另存，本次运行保持原样：%1 的更改未保存").arg(key));
    return true;
}

void SettingsStore::holdEntry(const QString& key) {
    std::unique_lock lock(m_mutex);
    m_held.insert(key);
}

void SettingsStore::countEntry(const QString& key, qint64 textBytes) {
    m_entriesBytes -= m_entryBytes.take(key);
    if (textBytes < 0)
        return;
    const qint64 bytes = lineBytes(key, textBytes);
    m_entryBytes.insert(key, bytes);
    m_entriesBytes += bytes;
}

qint64 SettingsStore::fileBytesLocked(const QHash<QString, qint64>& changes) const {
    static const qint64 kShellBytes = documentHead().size() + documentTail().size();
    qint64 entries = m_entriesBytes;
    qsizetype count = m_entryBytes.size();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (const auto old = m_entryBytes.constFind(it.key()); old != m_entryBytes.cend()) {
            entries -= *old;
            --count;
        }
        if (*it >= 0) {
            entries += lineBytes(it.key(), *it);
            ++count;
        }
    }
    return kShellBytes + entries - (count > 0 ? 1 : 0);
}

qint64 SettingsStore::fileBytes() const {
    std::unique_lock lock(m_mutex);
    return fileBytesLocked({});
}

qint64 SettingsStore::fileBytesWith(const QHash<QString, QVariant>& changes) const {
    QHash<QString, qint64> textBytes;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const QVariant stored = normalised(it.value());
        QByteArray text;
        textBytes.insert(it.key(), stored.isValid() ? valueTextBytes(stored, text) : -1);
    }
    std::unique_lock lock(m_mutex);
    return fileBytesLocked(textBytes);
}

void SettingsStore::registerDefaults(const QVariantMap& defaults) {
    std::unique_lock lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QVariant n = normalised(it.value());
        if (n.isValid())
            m_defaults.insert(it.key(), n);
    }
}

std::optional<QJsonValue> SettingsStore::rawEntry(const QString& key) const {
    std::unique_lock lock(m_mutex);
    auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return QJsonValue(encode(*it));
    if (m_undecodable.contains(key))
        return m_undecodable.value(key);
    return std::nullopt;
}

std::optional<QString> SettingsStore::moveEntryToFile(const QString& key) {
    std::unique_lock writeLock(m_writeMutex);
    QByteArray bytes;
    {
        std::unique_lock lock(m_mutex);
        if (m_held.contains(key))
            return std::nullopt;
        if (const auto it = m_values.constFind(key); it != m_values.cend()) {
            bytes =
                it->typeId() == QMetaType::QByteArray
                    ? it->toByteArray()
                    : JsonText::escapedByteOrderMarks(QJsonDocument(QJsonObject{{key, encode(*it)}})
                                                          .toJson(QJsonDocument::Compact));
        } else if (const auto raw = m_undecodable.constFind(key); raw != m_undecodable.constEnd()) {
            bytes = JsonText::escapedByteOrderMarks(
                QJsonDocument(QJsonObject{{key, *raw}}).toJson(QJsonDocument::Compact));
        } else if (const auto text = m_unreadable.constFind(key); text != m_unreadable.cend()) {
            bytes = '{' + keyText(key) + ':' + *text + '}';  // as the start tried to keep it
        } else {
            return std::nullopt;
        }
    }
    const std::optional<QString> path = writeAsideFileBeside(m_filePath, key, bytes);
    if (!path)
        return std::nullopt;
    {
        std::unique_lock lock(m_mutex);
        m_values.remove(key);
        m_undecodable.remove(key);
        entryChanged(key);
        countEntry(key, -1);
    }
    changedOnDisk();
    writeLock.unlock();
    announce(key);
    return path;
}

void SettingsStore::setRawEntry(const QString& key, const QJsonValue& entry) {
    if (refusedAsHeld(key))
        return;
    const std::optional<QVariant> decoded = decode(entry);
    QByteArray text;
    qint64 textBytes = 0;
    if (decoded) {
        textBytes = compactTextBytes(*decoded, text);
    } else {
        text = compactEntryText(entry);
        textBytes = text.size();
    }
    std::unique_lock writeLock(m_writeMutex);
    bool changed = false;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_values.find(key);
        if (decoded) {
            changed = it == m_values.end() || !sameValue(*it, *decoded);
            m_values.insert(key, *decoded);
            m_undecodable.remove(key);
        } else {
            changed = it != m_values.end();
            if (changed)
                m_values.erase(it);
            m_undecodable.insert(key, entry);
        }
        entryChanged(key);
        if (!text.isEmpty())
            m_entryTexts.insert(key, EntryText{text, 0, text.size()});
        countEntry(key, textBytes);
    }
    changedOnDisk();
    writeLock.unlock();
    if (changed)
        announce(key);
}

SettingsStore::EntryMove SettingsStore::moveEntry(const QString& key, const QString& newKey) {
    std::unique_lock writeLock(m_writeMutex);
    bool taken = false;
    {
        std::unique_lock lock(m_mutex);
        const auto line = m_entryBytes.constFind(key);
        if (line == m_entryBytes.cend())
            return EntryMove::missing;
        if (m_held.contains(key) || m_held.contains(newKey))
            return EntryMove::refused;
        taken = m_entryBytes.contains(newKey);
        if (taken && !sameEntryLocked(key, newKey))
            return EntryMove::occupied;
        // The text goes with the entry: only the longer key can make the file larger.
        const qint64 textBytes = *line - lineBytes(key, 0);
        const qint64 before = fileBytesLocked({});
        const qint64 after = taken ? fileBytesLocked({{key, -1}})
                                   : fileBytesLocked({{key, -1}, {newKey, textBytes}});
        if (after > kMaxFileBytes && after > before)
            return EntryMove::refused;
        if (!taken) {
            const std::optional<EntryText> text =
                m_entryTexts.contains(key) ? std::optional(m_entryTexts.value(key)) : std::nullopt;
            entryChanged(newKey);
            if (m_values.contains(key))
                m_values.insert(newKey, QVariant(m_values.value(key)));
            else if (m_undecodable.contains(key))
                m_undecodable.insert(newKey, m_undecodable.value(key));
            else
                m_unreadable.insert(newKey, m_unreadable.value(key));
            if (text)
                m_entryTexts.insert(newKey, *text);
            countEntry(newKey, textBytes);
        }
        m_values.remove(key);
        m_undecodable.remove(key);
        entryChanged(key);
        countEntry(key, -1);
    }
    changedOnDisk();
    writeLock.unlock();
    announce(key);
    if (!taken)
        announce(newKey);
    return EntryMove::moved;
}

bool SettingsStore::setValues(const QHash<QString, QVariant>& values, qint64 maxFileBytes) {
    // Encoded before the locks are taken, as setValue() does.
    QHash<QString, QVariant> stored;
    QHash<QString, QByteArray> texts;
    QHash<QString, qint64> textBytes;  // -1: removed
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!it->isValid()) {
            textBytes.insert(it.key(), -1);
            continue;
        }
        const QVariant value = normalised(*it);
        if (!value.isValid())
            return false;
        QByteArray text;
        textBytes.insert(it.key(), valueTextBytes(value, text));
        texts.insert(it.key(), text);
        stored.insert(it.key(), value);
    }
    std::unique_lock writeLock(m_writeMutex);
    QHash<QString, qint64> changes;
    QStringList held;
    {
        std::unique_lock lock(m_mutex);
        for (auto it = textBytes.cbegin(); it != textBytes.cend(); ++it) {
            const QString& key = it.key();
            const auto now = m_values.constFind(key);
            const bool changed = stored.contains(key)
                                     ? now == m_values.cend() || !sameValue(*now, stored.value(key))
                                     : m_entryBytes.contains(key);
            if (!changed)
                continue;
            changes.insert(key, *it);
            if (m_held.contains(key))
                held.append(key);
        }
        if (held.isEmpty()) {
            const qint64 after = fileBytesLocked(changes);
            if (after > maxFileBytes && after > fileBytesLocked({}))
                return false;
            for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
                const QString& key = it.key();
                m_undecodable.remove(key);
                entryChanged(key);
                if (*it < 0) {
                    m_values.remove(key);
                } else {
                    m_values.insert(key, stored.value(key));
                    const QByteArray text = texts.value(key);
                    if (!text.isEmpty())
                        m_entryTexts.insert(key, EntryText{text, 0, text.size()});
                    m_refusedForSize.remove(key);
                }
                countEntry(key, *it);
            }
        }
    }
    if (!held.isEmpty()) {
        writeLock.unlock();
        for (const QString& key : std::as_const(held))
            refusedAsHeld(key);
        return false;
    }
    if (!changes.isEmpty() || m_unsaved)
        changedOnDisk();
    writeLock.unlock();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        announce(it.key());
    return true;
}

std::optional<QString> SettingsStore::writeAsideFile(const QString& key, const QByteArray& bytes) {
    return writeAsideFileBeside(m_filePath, key, bytes);
}

void SettingsStore::setReplaceCheck(ReplaceCheck check) {
    std::unique_lock lock(m_findingsMutex);
    m_replaceCheck = std::move(check);
}

std::optional<QString> SettingsStore::fileWriteProblem() const {
    std::unique_lock lock(m_findingsMutex);
    bool found = false;
    if (!m_writeProblem) {
        if (m_readOnly) {
            m_writeProblem =
                std::optional<QString>(QStringLiteral("无法读取"));  // said when it was found
        } else {
            m_writeProblem =
                m_replaceCheck ? m_replaceCheck(m_filePath) : replaceProblem(m_filePath);
            found = m_writeProblem->has_value();
            if (found)
                Console::line(QStringLiteral("❌ 设置文件 %1 无法写入（%2）：本次运行的更改不会保存")
                                  .arg(m_filePath, **m_writeProblem));
        }
        // Before any caller acts on the answer: a write that would reach the file after the
        // file became writable again would replace what a reader left in it for this reason.
        if (*m_writeProblem)
            m_writesStopped = true;
    }
    const std::optional<QString> problem = *m_writeProblem;
    lock.unlock();
    if (found)
        announceNotWritten(WriteFailure::unwritable);
    return problem;
}

void SettingsStore::noteSetAside(const SetAsideEntry& entry) {
    std::unique_lock lock(m_findingsMutex);
    if (!m_setAsideEntries.contains(entry))
        m_setAsideEntries.append(entry);
}

QList<SettingsStore::SetAsideEntry> SettingsStore::setAsideEntries() const {
    std::unique_lock lock(m_findingsMutex);
    return m_setAsideEntries;
}
