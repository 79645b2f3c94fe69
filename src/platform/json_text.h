#pragma once

#include <QByteArrayView>
#include <cstring>

// Byte-level helpers for readers that look into stored JSON text without parsing it (to
// count, cut or find parts of a large value before a parser sees it). They judge nothing:
// a JSON parser still decides whether the text is valid.
namespace JsonText {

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
