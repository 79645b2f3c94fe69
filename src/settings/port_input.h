#pragma once

#include <QString>
#include <optional>

// The rules of the settings pages' port fields, as pure functions.
//
// While the operator types, a field keeps only the characters that are numbers in the
// Unicode sense (digits of any script, fractions, Roman numerals, …). A text that reads as a
// decimal number of ASCII digits inside the field's range is stored at once; any other text
// stays in the field and stores nothing. When the operator commits the field (Return or
// leaving it), a number outside the range is clamped into it and stored; a text that does
// not read as a number still stores nothing.
class PortInput {
public:
    struct Edit {
        // The field's new text when characters were removed; the field then reports that
        // text as a new edit.
        std::optional<QString> replacement;
        // The port to store.
        std::optional<qint64> port;
    };

    static QString numbersOnly(const QString& text);
    // The value of a text of ASCII digits; nullopt for other text, an empty one, or a number
    // too large for 64 bits.
    static std::optional<qint64> parse(const QString& text);

    static Edit edit(const QString& text, qint64 minimum, qint64 maximum);
    static std::optional<qint64> commit(const QString& text, qint64 minimum, qint64 maximum);
};
