#include "platform/settings_layout.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cstring>

#include "platform/json_text.h"

namespace {

// A reader of the layout of JSON text: members, elements and values are followed by their
// punctuation alone, so an entry's text is found without parsing it.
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

    // Past the value at the cursor, without judging it (a JSON parser judges it). Nesting is
    // counted, not followed by recursion, so no depth makes it fail.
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
        qsizetype depth = 0;
        while (m_p != m_end) {
            switch (*m_p) {
                case '"':
                    if (!skipString())
                        return false;
                    continue;
                case '{':
                case '[':
                    ++depth;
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

    const char* const m_begin;
    const char* m_p;
    const char* const m_end;
};

// The base64 text of an entry written exactly as {"type": "data", "value": "..."} (members in
// either order, any spacing, no escapes); nullopt for any other entry.
std::optional<QByteArrayView> plainDataEntryOf(QByteArrayView text) {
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
std::optional<QJsonValue> parsedValueOf(QByteArrayView text) {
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
// nullopt when a JSON parser would refuse it. A U+FEFF that opens it is kept,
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
    const std::optional<QJsonValue> key = parsedValueOf('"' + text.toByteArray() + '"');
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
// depth of arrays and dictionaries, in an entry's text. Qt's JSON
// values cannot hold -0 (they read such a number as 0); the text "-0", which the store writes
// for -0, reads with its sign, so writing each found number as that text keeps the sign.
class NegativeZeros {
public:
    explicit NegativeZeros(QByteArrayView text) : m_text(text), m_reader(text) {}

    // `text` with each negative zero of a "double" entry written as the text "-0"; nullopt when
    // there is none, or when the text is not followed (the parser judges it as it is).
    static std::optional<QByteArray> signedText(QByteArrayView text) {
        if (!text.contains("-0"))
            return std::nullopt;
        NegativeZeros zeros(text);
        const bool followed = zeros.entry(0);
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

}  // namespace

std::optional<QList<SettingsLayout::Entry>> SettingsLayout::entries(QByteArrayView bytes) {
    // A byte-order mark that opens the file is passed over, as the parser passes over it.
    const qsizetype textFrom =
        bytes.startsWith(JsonText::kByteOrderMark) ? JsonText::kByteOrderMark.size() : 0;
    const QByteArrayView text = bytes.sliced(textFrom);
    LayoutReader reader(text);
    QList<Entry> found;
    QHash<QString, qsizetype> at;  // where in `found` each key's last writing is
    qsizetype valuesFrom = -1, valuesTo = -1, superseded = 0;
    const bool followed = reader.members([&](QByteArrayView keyText, bool escaped) {
        const std::optional<QString> key = entryKey(keyText, escaped);
        if (!key)
            return false;
        if (*key != QLatin1String("values"))
            return reader.skipValue();
        found.clear();
        at.clear();
        superseded = 0;
        valuesFrom = reader.offset();
        if (!reader.atObject()) {
            valuesFrom = -1;  // the last "values" counts, and this one is no object
            return reader.skipValue();
        }
        const bool entriesFollowed =
            reader.members([&](QByteArrayView entryText, bool entryEscaped) {
                std::optional<QString> name = entryKey(entryText, entryEscaped);
                if (!name)
                    return false;
                const qsizetype from = reader.offset();
                if (!reader.skipValue())
                    return false;
                if (const auto earlier = at.constFind(*name); earlier != at.cend()) {
                    found[*earlier].size = -1;  // the last writing of a key counts
                    ++superseded;
                }
                at.insert(*name, found.size());
                found.append(Entry{std::move(*name), textFrom + from, reader.offset() - from});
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
    const QJsonDocument shell = QJsonDocument::fromJson(
        JsonText::escapedByteOrderMarks(text.first(valuesFrom).toByteArray() + "{}" +
                                        text.sliced(valuesTo).toByteArray()),
        &error);
    if (error.error != QJsonParseError::NoError || !shell.isObject() ||
        shell.object().value(QStringLiteral("format")).toString() != QLatin1String(kFormatName))
        return std::nullopt;
    if (superseded > 0)
        found.removeIf([](const Entry& entry) { return entry.size < 0; });
    return found;
}

std::optional<QJsonValue> SettingsLayout::parsedValue(QByteArrayView text) {
    return parsedValueOf(text);
}

std::optional<QByteArrayView> SettingsLayout::plainDataEntry(QByteArrayView text) {
    return plainDataEntryOf(text);
}

std::optional<QByteArray> SettingsLayout::signedText(QByteArrayView text) {
    return NegativeZeros::signedText(text);
}
