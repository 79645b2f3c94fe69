/*
 * Reads an icon string in a fixed order: blank gives the fallback symbol, a name after the prefix
 * gives that symbol, and the rest is text. The glyph starts as a semibold symbol, so only the text
 * case changes its kind and weight.
 */
#include "transcript/icon_glyph.h"

#include <algorithm>

#include "platform/symbol_catalog.h"

IconGlyph IconGlyph::resolve(const std::optional<QString>& icon, const QString& fallbackSymbol,
                             double size) {
    IconGlyph glyph;
    glyph.fallbackSymbol = fallbackSymbol;
    const QString trimmed = icon.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        glyph.content = fallbackSymbol;
        glyph.pointSize = size;
        glyph.isFallback = true;
        return glyph;
    }
    // The name after the prefix is taken as it stands: "sf: mic" names " mic".
    if (trimmed.startsWith(SymbolCatalog::kIconPrefix)) {
        const QString name = trimmed.mid(SymbolCatalog::kIconPrefix.size());
        if (!name.isEmpty()) {
            glyph.content = name;
            glyph.pointSize = size;
            return glyph;
        }
    }
    glyph.kind = Kind::text;
    glyph.content = trimmed;
    // The larger growth wins: size 10 gives 13 (not 12), size 5 gives 7 (not 6.5).
    glyph.pointSize = std::max(size * 1.3, size + 2);
    glyph.semibold = false;
    return glyph;
}
