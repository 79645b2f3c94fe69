#pragma once

#include <QString>

// Text that arrives from another machine (a LAN client's post, a remote host's shared
// list, the plug-in link) before anything here stores, shows or forwards it.
//
// valid() makes it well-formed Unicode: a lone UTF-16 surrogate (a JSON "\ud800" escape
// decodes to one) becomes U+FFFD, so every later encoder (UTF-8 files, JSON answers, LAN
// updates, exports) can write it.
//
// The bounded forms also cut it to a length, never inside a surrogate pair, and say so on
// the console (naming where it came from, never the text), one line per burst of cuts from
// one kind of sender (Console::peerLine()). kMaxMessageLength holds about
// half an hour of continuous speech in Chinese, or several typed pages; kMaxNameLength is
// far above any sender, channel or group name a person types.
//
// Thread rules: none; pure functions.
class PeerText {
public:
    static constexpr qsizetype kMaxMessageLength = 10000;
    static constexpr qsizetype kMaxNameLength = 256;

    static QString valid(const QString& text);
    // valid() and cut to `maxLength` UTF-16 code units; `source` names the sender kind
    // for the console line printed when the text was cut.
    static QString bounded(const QString& text, qsizetype maxLength, const QString& source);
    static QString message(const QString& text, const QString& source) {
        return bounded(text, kMaxMessageLength, source);
    }
    static QString name(const QString& text, const QString& source) {
        return bounded(text, kMaxNameLength, source);
    }
};
