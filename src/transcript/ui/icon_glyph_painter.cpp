/*
 * Draws a glyph in one of two ways: a symbol becomes a tinted icon from the given source, and
 * other content becomes a single line of elided text. Both are centred in the rectangle, and the
 * painter's state is saved and restored around them.
 */
#include "transcript/ui/icon_glyph_painter.h"

#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <cmath>

#include "widgets/point_font.h"

void IconGlyphPainter::paint(QPainter& painter, const QRectF& rect, const IconGlyph& glyph,
                             const QColor& colour, const SymbolSource& symbols) {
    painter.save();
    if (glyph.kind == IconGlyph::Kind::symbol) {
        QIcon icon = symbols ? symbols(glyph.content, colour) : QIcon();
        if (icon.isNull() && !glyph.fallbackSymbol.isEmpty() && symbols) {
            icon = symbols(glyph.fallbackSymbol, colour);
        }
        if (!icon.isNull()) {
            // With a point size of 13.4 the side rounds to 13. Centred in a 20-wide rectangle at 0
            // it spans 3.5 to 16.5, which toAlignedRect() widens to whole pixels 3 to 17.
            const double side = std::round(glyph.pointSize);
            const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side,
                                side);
            icon.paint(&painter, square.toAlignedRect());
        }
    } else {
        const QFont font = pointFont(glyph.pointSize);
        painter.setFont(font);
        painter.setPen(colour);
        const QString text = QFontMetricsF(font).elidedText(glyph.content, Qt::ElideRight,
                                                            std::max<qreal>(rect.width(), 1));
        painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    painter.restore();
}
