/*
 * Parses JSON text into a QVariant, moving through the bytes from left to right without going
 * back. document() checks the encoding, then value() picks a parser by the next byte, and object()
 * and array() call value() again one level deeper. They share the position m_at: each parser
 * starts on the first byte of its piece and, on success, leaves m_at just past it. A failure
 * travels up as nullopt, while fail() keeps the reason and the offset.
 */
#include "strict_json_reader.h"

#include <QStringDecoder>
#include <QVariantList>
#include <QVariantMap>

namespace {

// Recursive descent over the grammar of RFC 8259, section 2 onwards.
class Reader {
public:
    explicit Reader(QByteArrayView text) : m_text(text) {}

    std::optional<QVariant> document() {
        // Checked once for the whole text, so string() can decode its runs without looking for
        // broken sequences.
        if (!m_text.isValidUtf8())
            return fail(QStringLiteral("not UTF-8"));
        space();
        std::optional<QVariant> result = value(0);
        if (!result)
            return std::nullopt;
        space();
        // The whole text must be used up: "true x" reads the word, skips the space and fails at
        // byte 5.
        if (m_at != m_text.size())
            return fail(QStringLiteral("text after the value"));
        return result;
    }

    QString error() const { return m_error; }

private:
    // Bounds the recursion, so deeply nested text fails instead of exhausting the stack. The
    // outermost value has depth 0: a value inside 512 arrays or objects still reads, one inside
    // 513 is refused.
    static constexpr int kDeepest = 512;

    std::nullopt_t fail(const QString& why) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 at byte %2").arg(why).arg(m_at);
        return std::nullopt;
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    // Gives '\0' at the end, which matches no character the grammar looks for, so callers can
    // compare without testing for the end first. A zero byte in the text looks the same; where the
    // difference matters, atEnd() has to be asked.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }

    void space() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    std::optional<QVariant> value(int depth) {
        if (depth > kDeepest)
            return fail(QStringLiteral("nested too deep"));
        switch (peek()) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"': {
                std::optional<QString> text = string();
                if (!text)
                    return std::nullopt;
                return QVariant(*text);
            }
            case 't':
                return literal("true", QVariant(true));
            case 'f':
                return literal("false", QVariant(false));
            case 'n':
                return literal("null", QVariant::fromValue(nullptr));
            default:
                // Whatever opens no other kind of value lands here, the end of the text included;
                // number() refuses it as "not a value" when it finds no digit.
                return number();
        }
    }

    std::optional<QVariant> literal(QByteArrayView word, const QVariant& meaning) {
        // Compares only the length of the word: "truex" passes here, and the caller then refuses
        // the x.
        if (!m_text.sliced(m_at).startsWith(word))
            return fail(QStringLiteral("unknown word"));
        m_at += word.size();
        return meaning;
    }

    std::optional<QVariant> object(int depth) {
        ++m_at;
        QVariantMap members;
        space();
        // The empty object is settled before the loop, because inside it a name must follow. That
        // is what refuses the trailing comma in {"a":1,}.
        if (peek() == '}') {
            ++m_at;
            return QVariant(members);
        }
        for (;;) {
            space();
            if (peek() != '"')
                return fail(QStringLiteral("a member without a name"));
            std::optional<QString> name = string();
            if (!name)
                return std::nullopt;
            // Names are compared after their escapes are decoded. Without this test insert() would
            // replace the earlier member silently.
            if (members.contains(*name))
                return fail(QStringLiteral("the member \"%1\" twice").arg(*name));
            space();
            if (peek() != ':')
                return fail(QStringLiteral("no colon after a name"));
            ++m_at;
            space();
            std::optional<QVariant> member = value(depth + 1);
            if (!member)
                return std::nullopt;
            members.insert(*name, *member);
            space();
            if (peek() == '}') {
                ++m_at;
                return QVariant(members);
            }
            if (peek() != ',')
                return fail(QStringLiteral("an object not closed"));
            ++m_at;
        }
    }

    std::optional<QVariant> array(int depth) {
        ++m_at;
        QVariantList elements;
        space();
        if (peek() == ']') {
            ++m_at;
            return QVariant(elements);
        }
        for (;;) {
            space();
            // After a comma an element must follow: in [1,] the bracket reaches number() and fails
            // as "not a value".
            std::optional<QVariant> element = value(depth + 1);
            if (!element)
                return std::nullopt;
            elements.append(*element);
            space();
            if (peek() == ']') {
                ++m_at;
                return QVariant(elements);
            }
            if (peek() != ',')
                return fail(QStringLiteral("an array not closed"));
            ++m_at;
        }
    }

    std::optional<QVariant> number() {
        const qsizetype begin = m_at;
        const auto digits = [this] {
            const qsizetype from = m_at;
            while (!atEnd() && peek() >= '0' && peek() <= '9')
                ++m_at;
            return m_at > from;
        };
        if (peek() == '-')
            ++m_at;
        // A leading zero stands alone: of "01" only the 0 is read, and the 1 is left for the
        // caller to refuse.
        if (peek() == '0')
            ++m_at;
        else if (!digits())
            return fail(QStringLiteral("not a value"));
        if (peek() == '.') {
            ++m_at;
            if (!digits())
                return fail(QStringLiteral("no digit after a decimal point"));
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_at;
            if (peek() == '+' || peek() == '-')
                ++m_at;
            if (!digits())
                return fail(QStringLiteral("no digit in an exponent"));
        }
        bool ok = false;
        // The spelling is already checked, so a failure here is about range, such as 1e999
        // overflowing a double.
        const double number = m_text.sliced(begin, m_at - begin).toByteArray().toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("a number out of range"));
        return QVariant(number);
    }

    std::optional<QString> string() {
        ++m_at;
        QString text;
        for (;;) {
            const qsizetype run = m_at;
            // The cast matters where char is signed: bytes from 0x80 up, which make up non-ASCII
            // characters, would be negative and stop the run like control characters.
            while (!atEnd() && peek() != '"' && peek() != '\\' &&
                   static_cast<unsigned char>(peek()) >= 0x20)
                ++m_at;
            // Each run is whole UTF-8 (the text is, and escapes are ASCII); a U+FEFF that
            // opens it is a character here, not a byte-order mark.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            text += decoder(m_text.sliced(run, m_at - run));
            // Tested before the control characters, because peek() gives '\0' at the end and an
            // unclosed string would get the wrong reason.
            if (atEnd())
                return fail(QStringLiteral("a string not closed"));
            if (static_cast<unsigned char>(peek()) < 0x20)
                return fail(QStringLiteral("a raw control character in a string"));
            if (peek() == '"') {
                ++m_at;
                return text;
            }
            ++m_at;  // the backslash
            // After a backslash that ends the text this is '\0', which falls to the default case
            // and fails.
            const char escape = peek();
            ++m_at;
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    text += QLatin1Char(escape);
                    break;
                case 'b':
                    text += QLatin1Char('\b');
                    break;
                case 'f':
                    text += QLatin1Char('\f');
                    break;
                case 'n':
                    text += QLatin1Char('\n');
                    break;
                case 'r':
                    text += QLatin1Char('\r');
                    break;
                case 't':
                    text += QLatin1Char('\t');
                    break;
                case 'u': {
                    // The length comes first, since sliced() requires a range inside the text.
                    if (m_at + 4 > m_text.size())
                        return fail(QStringLiteral("a short \\u escape"));
                    char16_t unit = 0;
                    for (const char digit : m_text.sliced(m_at, 4)) {
                        // The index is the digit's value up to 15; A to F sit at 16 to 21 and lose
                        // 6. For "00e9" the unit goes 0, 0, 14, 14 * 16 + 9 = 233.
                        const qsizetype value =
                            QByteArrayView("0123456789abcdefABCDEF").indexOf(digit);
                        if (value < 0)
                            return fail(QStringLiteral("a \\u escape without four hex digits"));
                        unit = char16_t(unit * 16 + (value < 16 ? value : value - 6));
                    }
                    text += QChar(unit);  // a pair of escaped surrogates joins in UTF-16
                    m_at += 4;
                    break;
                }
                default:
                    return fail(QStringLiteral("an unknown escape"));
            }
        }
    }

    // Only a view: the caller's bytes must outlive the reader.
    const QByteArrayView m_text;
    qsizetype m_at = 0;
    QString m_error;
};

}  // namespace

std::optional<QVariant> StrictJsonReader::read(QByteArrayView text, QString* error) {
    Reader reader(text);
    std::optional<QVariant> result = reader.document();
    // Written on success as well, when it is empty, so no message of an earlier call stays behind.
    if (error)
        *error = reader.error();
    return result;
}
