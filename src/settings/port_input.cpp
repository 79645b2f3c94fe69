/*
 * Filters and reads the text of a port field without keeping state. edit() serves each keystroke
 * and commit() the end of editing; both run numbersOnly() before parse(), which can still reject
 * what the filter kept, such as a Roman numeral.
 */
#include "settings/port_input.h"

#include <algorithm>

QString PortInput::numbersOnly(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A character beyond U+FFFF takes two QChars and has to be judged as one code point; the
        // extra step skips its second half.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (QChar::isNumber(code))
                kept.append(text.mid(i, 2));
            ++i;
        } else if (c.isNumber()) {
            kept.append(c);
        }
    }
    return kept;
}

std::optional<qint64> PortInput::parse(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    // toLongLong() alone would also accept a sign or surrounding spaces.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

PortInput::Edit PortInput::edit(const QString& text, qint64 minimum, qint64 maximum) {
    const QString filtered = numbersOnly(text);
    // The port waits for the cleaned text: "80a" gives the replacement "80" and no port.
    if (filtered != text)
        return {filtered, std::nullopt};
    const std::optional<qint64> value = parse(filtered);
    if (!value || *value < minimum || *value > maximum)
        return {};
    return {std::nullopt, value};
}

std::optional<qint64> PortInput::commit(const QString& text, qint64 minimum, qint64 maximum) {
    // With a range of 1 to 65535, "70000" gives 65535 and "0" gives 1.
    const std::optional<qint64> value = parse(numbersOnly(text));
    if (!value)
        return std::nullopt;
    return std::clamp(*value, minimum, maximum);
}
