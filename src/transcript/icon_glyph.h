#pragma once

#include <QString>
#include <optional>

// What the icon string of a channel or group draws: a symbol of the symbol catalogue or a
// piece of text (an emoji), and at which size. Every view that shows such an icon (sidebar
// rows, message avatars) resolves it here and paints the result with IconGlyphPainter, so
// the same string looks the same everywhere.
//
// Icon strings: "sf:" + symbol name is that symbol; other non-blank text is drawn as text;
// missing or blank means the view's own fallback symbol. White space and line breaks at
// both ends never count. "sf:" with nothing after it is drawn as the text "sf:".
struct IconGlyph {
    enum class Kind { symbol, text };

    Kind kind = Kind::symbol;
    // The symbol name (Kind::symbol) or the text to draw (Kind::text).
    QString content;
    // Points. Symbols are drawn at the size asked for; text a little larger, so an emoji
    // fills about as much of its circle as a symbol does.
    double pointSize = 0;
    // Symbols are semibold, text has the default weight.
    bool semibold = true;
    // The view's fallback symbol: drawn for a blank icon, and by the painter for a symbol
    // name that the catalogue does not know.
    QString fallbackSymbol;
    // True when the icon was blank and `content` is the fallback symbol.
    bool isFallback = false;

    static IconGlyph resolve(const std::optional<QString>& icon, const QString& fallbackSymbol,
                             double size);

    friend bool operator==(const IconGlyph&, const IconGlyph&) = default;
};
