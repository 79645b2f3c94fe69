/*
 * Supplies symbols and emoji for picking an icon. The symbol side filters the catalogue's names by
 * what can be drawn, then groups a list of names into sections. The emoji side scans fixed code
 * point ranges, keeps what ICU calls emoji and caches the result.
 */
#include "transcript/icon_catalog.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "platform/symbol_catalog.h"

QStringList IconCatalog::availableSymbolNames(const SymbolCatalog& catalog,
                                              const CanDraw& canDraw) {
    QStringList names;
    // Calling an empty std::function throws, so without a test function the names stay empty and
    // the fallback list is used.
    if (canDraw) {
        const QStringList all = catalog.symbolNames();
        for (const QString& name : all)
            if (catalog.entry(name) && canDraw(name))
                names.append(name);
    }
    // The fallback names are returned as they come, neither sorted nor tested with canDraw.
    if (names.isEmpty())
        return SymbolCatalog::fallbackSymbolNames();
    names.sort();
    return names;
}

QList<IconCatalog::Section> IconCatalog::sections(const SymbolCatalog& catalog,
                                                  const QStringList& available) {
    const QMap<QString, QStringList> byCategory = catalog.symbolsByCategory(available);
    QList<Section> result;
    // Walks the catalogue's list because the map would give the sections in key order.
    for (const SymbolCategoryMeta& meta : catalog.categories()) {
        if (meta.key == SymbolCatalog::kAllCategory)
            continue;
        const QStringList symbols = byCategory.value(meta.key);
        if (!symbols.isEmpty())
            result.append({meta.key, meta.iconName, symbols});
    }
    const QStringList other = byCategory.value(SymbolCatalog::kOtherCategory);
    if (!other.isEmpty())
        result.append({SymbolCatalog::kOtherCategory, QStringLiteral("ellipsis.circle"), other});
    return result;
}

// Digits have the Emoji property too, so "7" gives false while "7a" gives true.
bool IconCatalog::containsNonEmojiScalar(const QString& text) {
    for (const char32_t c : text.toUcs4())
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) &&
            !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI))
            return true;
    return false;
}

QList<QPair<char32_t, char32_t>> IconCatalog::emojiRanges() {
    return {{0x1F300, 0x1F5FF}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F700, 0x1F77F},
            {0x1F780, 0x1F7FF}, {0x1F800, 0x1F8FF}, {0x1F900, 0x1F9FF}, {0x1FA00, 0x1FAFF},
            {0x2600, 0x26FF},   {0x2700, 0x27BF}};
}

const QStringList& IconCatalog::emojiCatalog() {
    // A local static is initialised once even when several threads arrive together, so no lock is
    // needed.
    static const QStringList catalog = [] {
        QList<char32_t> codePoints;
        for (const auto& [first, last] : emojiRanges())
            for (char32_t c = first; c <= last; ++c)
                if (!QChar::isSurrogate(c))
                    codePoints.append(c);
        // The ranges are not listed in order: U+2600 comes after U+1FAFF there and must move to
        // the front.
        std::sort(codePoints.begin(), codePoints.end());
        QStringList texts;
        for (const char32_t c : codePoints) {
            const QString text = QString::fromUcs4(&c, 1);
            // The ranges also cover characters that are not emoji, such as U+1F700, which drop out
            // here.
            if (!containsNonEmojiScalar(text))
                texts.append(text);
        }
        return texts;
    }();
    return catalog;
}
