#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <optional>

// A reader of JSON exactly as RFC 8259 writes it, for tests that check what the application
// writes as a reader other than Qt's sees it. It refuses what lenient readers take ("1.",
// ".5", "01", an unknown escape, a raw control character in a string, text after the value,
// bytes that are not UTF-8) and an object that names a member twice, escaped or not; and it
// keeps every character of a string, a U+FEFF that opens it included.
//
// Objects read as QVariantMap, arrays as QVariantList, strings as QString, numbers as double
// (-0 keeps its sign), true and false as bool, null as a QVariant holding nullptr.
class StrictJsonReader {
public:
    // The value `text` holds; nullopt, with the reason and the byte offset in `error`, when
    // the text is not standard JSON.
    static std::optional<QVariant> read(QByteArrayView text, QString* error = nullptr);
};
