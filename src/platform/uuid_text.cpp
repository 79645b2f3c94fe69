/*
 * Converts between QUuid and its bare 36-character text, checking each position by hand before Qt
 * parses it.
 */
#include "platform/uuid_text.h"

#include <cctype>

QString uuidString(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString newUuidString() {
    return uuidString(QUuid::createUuid());
}

std::optional<QUuid> parseUuid(QStringView text) {
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The ASCII test runs first because toLatin1() can give a negative char above 0x7F, which
        // isxdigit() must not receive.
        const bool ok =
            dash ? c == QLatin1Char('-') : c.unicode() < 0x80 && std::isxdigit(c.toLatin1()) != 0;
        if (!ok)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}
