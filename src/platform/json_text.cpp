/*
 * Decides whether a text is one complete JSON value with valid UTF-8 and no object that names a
 * member twice. A single cursor moves forward through the bytes; each reading method leaves it
 * just past what it accepted, and the first false ends the whole check. No values are built: only
 * member names are unescaped and kept, until their object closes.
 */
#include "platform/json_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace JsonText {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the UTF-8 form of the code unit or point `code`: a surrogate left alone gets its
// own three bytes, so names that differ only there stay apart.
void appendUtf8(std::string& out, char32_t code) {
    // The lead byte tells the length and each later byte carries six bits: 0xE9 becomes C3 A9,
    // since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

class StrictReader {
public:
    explicit StrictReader(QByteArrayView text)
        : m_p(text.data()), m_end(text.data() + text.size()) {}

    // Each pass of the outer loop reads the start of one value; the inner loop then consumes the
    // commas and closing brackets after it. An empty text fails at the first end check.
    bool readWhole() {
        space();
        // Containers open and close on an explicit stack: a deeply nested text costs memory,
        // never the thread's stack.
        std::vector<Container> open;
        for (;;) {
            if (m_p == m_end)
                return false;
            bool closed = false;  // the value at the cursor is complete
            if (*m_p == '{' || *m_p == '[') {
                const bool object = *m_p == '{';
                ++m_p;
                space();
                // An empty container is complete at once and never goes on the stack. Only here
                // may a closing bracket follow the opening one, so "[1,]" fails: after a comma a
                // value is required.
                if (m_p != m_end && *m_p == (object ? '}' : ']')) {
                    ++m_p;
                    closed = true;
                } else {
                    // An object's first name and colon are read here and later ones after each
                    // comma, so the outer loop always stands at a value.
                    open.push_back(Container{object, {}});
                    if (object && !memberName(open.back()))
                        return false;
                }
            } else {
                if (!scalar())
                    return false;
                closed = true;
            }
            // Closing a container completes a value of its parent, so closed stays true and the
            // loop goes on: in "[[1]]" both brackets are taken here without returning to the outer
            // loop.
            while (closed) {
                space();
                // With no container open the top-level value is done, and anything but white space
                // after it makes the text invalid.
                if (open.empty())
                    return m_p == m_end;
                Container& container = open.back();
                if (m_p == m_end)
                    return false;
                if (*m_p == ',') {
                    ++m_p;
                    space();
                    if (container.object && !memberName(container))
                        return false;
                    closed = false;
                } else if (*m_p == (container.object ? '}' : ']')) {
                    ++m_p;
                    if (container.object && namesOneTwice(container.names))
                        return false;
                    open.pop_back();
                } else {
                    return false;
                }
            }
            space();
        }
    }

private:
    struct Container {
        bool object;
        std::vector<std::string> names;  // the members' names, unescaped (objects only)
    };

    static bool namesOneTwice(std::vector<std::string>& names) {
        std::sort(names.begin(), names.end());
        return std::adjacent_find(names.begin(), names.end()) != names.end();
    }

    void space() {
        while (m_p != m_end && isSpace(*m_p))
            ++m_p;
    }

    // A member's name, its colon and the white space after it.
    bool memberName(Container& object) {
        if (m_p == m_end || *m_p != '"')
            return false;
        std::string name;
        if (!string(&name))
            return false;
        object.names.push_back(std::move(name));
        space();
        if (m_p == m_end || *m_p != ':')
            return false;
        ++m_p;
        space();
        return true;
    }

    bool scalar() {
        switch (*m_p) {
            case '"':
                return string(nullptr);
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    // Matches only the prefix; in "truex" the leftover "x" is refused by readWhole(), which
    // expects a comma, a closing bracket or the end.
    bool word(QByteArrayView word) {
        if (QByteArrayView(m_p, m_end).startsWith(word)) {
            m_p += word.size();
            return true;
        }
        return false;
    }

    bool digits() {
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        while (m_p != m_end && isDigit(*m_p))
            ++m_p;
        return true;
    }

    bool number() {
        if (*m_p == '-')
            ++m_p;
        if (m_p == m_end)
            return false;
        // A leading zero stands alone: "01" stops after the 0 and readWhole() then rejects the 1,
        // while "0.5" and "0e1" go on below.
        if (*m_p == '0')
            ++m_p;
        else if (!digits())
            return false;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            // At least one digit must follow the point, and likewise the exponent sign, so "1."
            // and "1e+" fail.
            if (!digits())
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
        }
        return true;
    }

    // Past the string at the cursor; its content unescaped into `content` when one is given.
    // The bytes themselves were found to be UTF-8 before.
    bool string(std::string* content) {
        ++m_p;
        for (;;) {
            const char* run = m_p;
            // The cast matters where char is signed: bytes of 0x80 and above would be negative and
            // be taken for control characters.
            while (m_p != m_end && static_cast<unsigned char>(*m_p) >= 0x20 && *m_p != '"' &&
                   *m_p != '\\')
                ++m_p;
            // Plain bytes are copied as a run; only escapes go through appendUtf8().
            if (content)
                content->append(run, size_t(m_p - run));
            if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            if (*m_p == '"') {
                ++m_p;
                return true;
            }
            if (++m_p == m_end)
                return false;
            char32_t code = 0;
            switch (*m_p) {
                case '"':
                case '\\':
                case '/':
                    code = char32_t(*m_p);
                    break;
                case 'b':
                    code = '\b';
                    break;
                case 'f':
                    code = '\f';
                    break;
                case 'n':
                    code = '\n';
                    break;
                case 'r':
                    code = '\r';
                    break;
                case 't':
                    code = '\t';
                    break;
                case 'u':
                    if (!hexUnit(code))
                        return false;
                    break;
                default:
                    return false;
            }
            ++m_p;
            // Values and names are held to the same escape rules; without content the decoded code
            // is simply dropped.
            if (!content)
                continue;
            // A pair of escaped surrogates is one character, as its bytes would be.
            if (code >= 0xD800 && code < 0xDC00 && m_end - m_p >= 6 && m_p[0] == '\\' &&
                m_p[1] == 'u') {
                const char* const second = m_p;
                ++m_p;
                char32_t low = 0;
                if (hexUnit(low) && low >= 0xDC00 && low < 0xE000) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++m_p;
                } else {
                    // The second escape is not a low half, so the cursor returns to its backslash.
                    // The next pass decodes it on its own, or rejects it if its digits are bad.
                    m_p = second;
                }
            }
            appendUtf8(*content, code);
        }
    }

    // The four hex digits after the "u" at the cursor; the cursor ends on the last one.
    bool hexUnit(char32_t& code) {
        // The "u" itself is counted, hence five bytes and not four.
        if (m_end - m_p < 5)
            return false;
        code = 0;
        for (int i = 1; i <= 4; ++i) {
            const int digit = hexValue(m_p[i]);
            if (digit < 0)
                return false;
            code = code * 16 + char32_t(digit);
        }
        m_p += 4;
        return true;
    }

    const char* m_p;
    const char* const m_end;
};

}  // namespace

bool isStandard(QByteArrayView text) {
    // The encoding is checked first because StrictReader copies bytes above 0x7F without looking
    // at them.
    return text.isValidUtf8() && StrictReader(text).readWhole();
}

}  // namespace JsonText
