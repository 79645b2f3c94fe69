#include "network/broadcast_name.h"

#include <QTextBoundaryFinder>

#include "platform/local_host.h"

namespace {

bool isNameCharacter(char32_t c) {
    if (c == U'-' || c == U'_')
        return true;
    switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return true;
        default:
            return false;
    }
}

// The longest prefix of `text` that ends at a character (grapheme) boundary and takes at
// most `maxBytes` bytes in UTF-8.
QString cutToUtf8Bytes(const QString& text, qsizetype maxBytes) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        bytes += text.mid(end, next - end).toUtf8().size();
        if (bytes > maxBytes)
            break;
        end = next;
    }
    return text.left(end);
}

}  // namespace

QString sanitizedBroadcastName(const QString& wish, const ComputerNameSource& names) {
    QString name = wish.trimmed();
    if (!name.isEmpty() && name.endsWith(QLatin1String(".local"), Qt::CaseInsensitive)) {
        name.chop(6);
        name = name.trimmed();
    }
    if (name.isEmpty())
        name = localComputerName(names);

    QString replaced;
    replaced.reserve(name.size());
    for (const uint scalar : name.toUcs4()) {
        const char32_t c = scalar;
        if (isNameCharacter(c))
            replaced.append(QString::fromUcs4(&c, 1));
        else
            replaced.append(QLatin1Char('-'));
    }
    while (replaced.contains(QLatin1String("--")))
        replaced.replace(QLatin1String("--"), QLatin1String("-"));

    // A DNS-SD name is one DNS label: the daemon refuses more than 63 bytes, so the cut is
    // made in bytes (a name of non-ASCII letters keeps fewer characters).
    QString cut = cutToUtf8Bytes(replaced, kMaxBroadcastNameBytes);
    qsizetype first = 0;
    qsizetype last = cut.size();
    while (first < last && cut.at(first) == QLatin1Char('-'))
        ++first;
    while (last > first && cut.at(last - 1) == QLatin1Char('-'))
        --last;
    cut = cut.mid(first, last - first);
    return cut.isEmpty() ? kFallbackComputerName : cut;
}
