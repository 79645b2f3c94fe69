/*
 * Masks listed words by going through the list once, longest word first, and replacing matches in
 * a working copy of the text. isPlainLatinWord chooses between exact and case-insensitive matching
 * for each word. The mask is as long as the word, so the text keeps its length and positions
 * outside a match do not move.
 */
#include "transcript/profanity_mask.h"

#include <QStringList>
#include <algorithm>

namespace {

const QStringList& profanityWordList() {
    // A function-local static is initialised once even when several threads arrive together, and
    // it is only read afterwards.
    static const QStringList words = [] {
        QStringList list{
            QStringLiteral("卧槽尼玛"),     QStringLiteral("我操"),    QStringLiteral("卧槽"),
            QStringLiteral("草泥马"),       QStringLiteral("操你妈"),  QStringLiteral("操你娘"),
            QStringLiteral("干你娘"),       QStringLiteral("干你妈"),  QStringLiteral("贱人"),
            QStringLiteral("婊子"),         QStringLiteral("王八蛋"),  QStringLiteral("去死吧"),
            QStringLiteral("去你的"),       QStringLiteral("滚蛋"),    QStringLiteral("混蛋"),
            QStringLiteral("混账"),         QStringLiteral("白痴"),    QStringLiteral("傻逼"),
            QStringLiteral("傻屄"),         QStringLiteral("傻比"),    QStringLiteral("煞笔"),
            QStringLiteral("尼玛"),         QStringLiteral("泥马"),    QStringLiteral("尼玛的"),
            QStringLiteral("他妈的"),       QStringLiteral("特么的"),  QStringLiteral("靠北"),
            QStringLiteral("靠腰"),         QStringLiteral("肏"),      QStringLiteral("屄"),
            QStringLiteral("屌"),           QStringLiteral("fucking"), QStringLiteral("bullshit"),
            QStringLiteral("motherfucker"), QStringLiteral("asshole"), QStringLiteral("bastard"),
            QStringLiteral("bitch"),        QStringLiteral("shit"),    QStringLiteral("fuck"),
            QStringLiteral("damn"),         QStringLiteral("crap"),    QStringLiteral("suck"),
            QStringLiteral("dick"),         QStringLiteral("piss"),    QStringLiteral("slut"),
            QStringLiteral("whore"),        QStringLiteral("TMD"),     QStringLiteral("tmd"),
            QStringLiteral("CNM"),          QStringLiteral("cnm"),
        };
        // The comparison is case-sensitive, so "TMD" and "tmd" both stay; the pass for the second
        // finds nothing, as the first already masked either spelling.
        list.removeDuplicates();
        // Stable, so words of equal length keep their list order: where two of them overlap
        // in a text the same one is masked on every run.
        std::stable_sort(list.begin(), list.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return list;
    }();
    return words;
}

}  // namespace

bool isPlainLatinWord(const QString& word) {
    // all_of is true for an empty range, so an empty word counts as plain Latin.
    return std::all_of(word.begin(), word.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
    });
}

QString applyProfanityMask(const QString& text, bool enabled) {
    if (!enabled || text.isEmpty())
        return text;
    QString result = text;
    // The order matters: "bullshit" is masked whole with 8 marks, whereas running "shit" first
    // would leave "bull" readable and the longer word could no longer match.
    for (const QString& word : profanityWordList()) {
        if (word.isEmpty())
            continue;
        const QString mask(word.size(), QChar(0xFF0A));
        if (!isPlainLatinWord(word)) {
            result.replace(word, mask, Qt::CaseSensitive);
            continue;
        }
        // Case-insensitive matching compares folded characters one by one, so a match is
        // exactly as long as the word.
        qsizetype from = 0;
        while ((from = result.indexOf(word, from, Qt::CaseInsensitive)) >= 0) {
            result.replace(from, word.size(), mask);
            // Going on after the mask keeps the search moving forward; an empty word would add 0
            // and never end, which the isEmpty check above prevents.
            from += mask.size();
        }
    }
    return result;
}
