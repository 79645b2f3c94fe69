/*
 * Breaks a text into the few lines a flash can show, using QTextLayout for the wrapping and font
 * metrics to fit the ellipsis. Empty text or a width of zero or less gives no lines.
 */
#include "app/ui/flash_text_layout.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

namespace FlashTextLayout {

namespace {

QString withoutTrailingSpace(QString line) {
    while (!line.isEmpty() && (line.back().isSpace() || line.back() == QChar::LineSeparator))
        line.chop(1);
    return line;
}

// Drops the last character of `line`, a surrogate pair as one.
void chopCharacter(QString& line) {
    // Cutting a pair in half would leave an invalid lone surrogate in the text.
    const bool pair = line.size() >= 2 && line.back().isLowSurrogate() &&
                      line.at(line.size() - 2).isHighSurrogate();
    line.chop(pair ? 2 : 1);
}

}  // namespace

QStringList lines(const QString& text, const QFont& font, int width) {
    QStringList result;
    if (text.isEmpty() || width <= 0)
        return result;
    QString flowing = text;
    // QTextLayout breaks at the line separator, not at a newline. One character replaces one, so
    // line positions still index `flowing`.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    bool more = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A fourth valid line is requested just to learn that text remains; it is not added.
        if (result.size() == kMaxLines) {
            more = true;
            break;
        }
        line.setLineWidth(width);
        result << withoutTrailingSpace(flowing.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (more) {
        const QFontMetricsF metrics(font);
        QString last = result.takeLast();
        // Measured with the ellipsis attached. If nothing fits, the line shrinks to the ellipsis
        // alone.
        while (!last.isEmpty() && metrics.horizontalAdvance(last + kEllipsis) > width)
            chopCharacter(last);
        result << withoutTrailingSpace(last) + kEllipsis;
    }
    return result;
}

}  // namespace FlashTextLayout
