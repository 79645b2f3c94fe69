#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <functional>

#include "transcript/icon_glyph.h"

class QPainter;

// Paints an IconGlyph: a symbol of the shared symbol catalogue, tinted, or text (an emoji,
// in the colour emoji font when the text is one). A symbol name the catalogue does not know
// draws the glyph's fallback symbol instead, so an icon never goes blank.
//
// Thread rules: main thread (Qt Gui).
class IconGlyphPainter {
public:
    // Turns a symbol name into an icon drawn in `tint` (a null icon for a name it does not
    // know). The application passes the symbol icons of its catalogue and icon theme.
    using SymbolSource = std::function<QIcon(const QString& name, const QColor& tint)>;

    // Draws `glyph` centred in `rect` in `colour` (text is drawn as plain text on one line,
    // cut short to the width of `rect`).
    static void paint(QPainter& painter, const QRectF& rect, const IconGlyph& glyph,
                      const QColor& colour, const SymbolSource& symbols);
};
