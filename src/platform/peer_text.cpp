#include "platform/peer_text.h"

#include "platform/console.h"

QString PeerText::valid(const QString& text) {
    if (text.isValidUtf16())
        return text;
    QString result = text;
    const qsizetype size = result.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < size && result.at(i + 1).isLowSurrogate()) {
            ++i;  // a whole pair
            continue;
        }
        if (c.isSurrogate())
            result[i] = QChar(QChar::ReplacementCharacter);
    }
    return result;
}

QString PeerText::bounded(const QString& text, qsizetype maxLength, const QString& source) {
    QString result = valid(text);
    if (result.size() <= maxLength)
        return result;
    qsizetype cut = maxLength;
    if (cut > 0 && result.at(cut - 1).isHighSurrogate())
        --cut;  // the pair stays whole or goes whole
    // A peer decides how often this is said and with which lengths: folded per sender kind.
    Console::peerLine(
        QStringLiteral("peerTextCut:") + source,
        QStringLiteral(
            "⚠️ 来自%1的文本有 %2 个字符，超出上限，已截断为 %3 个字符")
            .arg(source)
            .arg(result.size())
            .arg(cut));
    result.truncate(cut);
    return result;
}
