#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

class SymbolCatalog;

// The content of the icon picker: the symbol sections (from the application's symbol
// catalogue) and the emoji set (from the Unicode emoji properties of the ICU in use).
//
// Thread rules: the functions are pure; emojiCatalog() is built once per process on first
// use (from any thread) and read-only afterwards.
class IconCatalog {
public:
    // One section of the symbols tab.
    struct Section {
        QString key;       // category key; "_other" for the last section
        QString iconName;  // the symbol that stands for it
        QStringList symbols;
        friend bool operator==(const Section&, const Section&) = default;
    };

    // Whether this desktop can draw a symbol name (its icon resolves).
    using CanDraw = std::function<bool(const QString& name)>;

    // The catalogue's names whose icon resolves, sorted; the eleven fallback names when
    // none does.
    static QStringList availableSymbolNames(const SymbolCatalog& catalog, const CanDraw& canDraw);
    // The sections in catalogue order ("all" and empty ones left out), then "Other" when it
    // holds anything; every available name appears in at most one section.
    static QList<Section> sections(const SymbolCatalog& catalog, const QStringList& available);

    // True when a scalar of `text` has neither the Emoji nor the Emoji_Presentation
    // property; false for the empty text.
    static bool containsNonEmojiScalar(const QString& text);
    // The one-code-point emoji of the scanned ranges, by code point.
    static const QStringList& emojiCatalog();
    // The ranges scanned, inclusive (U+1F650–U+1F67F is not among them).
    static QList<QPair<char32_t, char32_t>> emojiRanges();
};
