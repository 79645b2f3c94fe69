#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>

// Byte-level helpers for readers that look into stored JSON text without parsing it (to
// count, cut or find parts of a large value before a parser sees it), and for writers of JSON
// text that Qt's reader must take back as it was written. Apart from isStandard() they judge
// nothing: a JSON parser still decides whether the text is valid.
namespace JsonText {

// U+FEFF in UTF-8. Qt's JSON reader takes one that opens a string, written raw, for a
// byte-order mark and drops it ("\uFEFFalarm" reads as "alarm", and keys "k" and "\uFEFFk" as
// two keys "k"); written as an escape it is kept. Qt's JSON writer writes it raw.
inline constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// `json` with every raw U+FEFF written as the escape "\ufeff". For text from Qt's JSON writer,
// whose every non-ASCII byte is inside a string, it is the same JSON text for any reader, and
// Qt's reader takes back what was written; for text to be read by Qt's reader, it keeps
// what a standard reader keeps. A raw U+FEFF outside a string was never valid JSON, and is
// not either as an escape.
inline QByteArray escapedByteOrderMarks(QByteArray json) {
    if (json.contains(kByteOrderMark))
        json.replace(kByteOrderMark, QByteArrayView("\\ufeff"));
    return json;
}

// True when `text` is one JSON value exactly as RFC 8259 writes it, with white space around
// it or not: valid UTF-8, strings without raw control characters or unknown escapes, numbers
// in the standard's form only, and no object naming a member twice (escaped or not). Qt's
// reader takes more ("1.", "\q", a raw tab in a string, ".5"); other readers refuse that.
bool isStandard(QByteArrayView text);

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The index of the quote that closes the string whose opening quote is json[open]
// (json.size() where the text ends first); `escaped` tells whether the string holds an escape.
// Long strings cost a memory search, not a loop per byte.
inline qsizetype stringEnd(QByteArrayView json, qsizetype open, bool& escaped) {
    escaped = false;
    const char* const begin = json.data();
    const char* p = begin + open + 1;
    const char* const end = begin + json.size();
    while (p < end) {
        const void* found = std::memchr(p, '"', size_t(end - p));
        if (!found)
            break;
        const char* quote = static_cast<const char*>(found);
        const char* backslashes = quote;
        while (backslashes > p && backslashes[-1] == '\\')
            --backslashes;
        if (!escaped && std::memchr(p, '\\', size_t(quote - p)))
            escaped = true;
        if ((quote - backslashes) % 2 == 0)
            return quote - begin;
        p = quote + 1;  // an escaped quote
    }
    if (!escaped && p < end && std::memchr(p, '\\', size_t(end - p)))
        escaped = true;
    return json.size();
}

}  // namespace JsonText
