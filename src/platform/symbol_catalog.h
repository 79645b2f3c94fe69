#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// A category of the symbol picker: its key and the symbol that stands for it.
struct SymbolCategoryMeta {
    QString key;
    QString iconName;  // a symbol name of this catalogue
    friend bool operator==(const SymbolCategoryMeta&, const SymbolCategoryMeta&) = default;
};

// How one symbol name is drawn on this desktop: a freedesktop icon name (looked up in the
// Adwaita theme) or an SVG file shipped in the resources' "symbols" folder.
struct SymbolEntry {
    QString name;
    QString themeIconName;   // empty when the symbol is a bundled SVG
    QString bundledSVG;      // file name inside "symbols/"; empty when themed
    QStringList categories;  // category keys, most specific first; may hold "all"
};

// The symbol names icon strings refer to ("sf:" + name) and the categories the icon picker
// groups them in, read from one file shipped with the application
// ("symbol_catalog.json" in the resource root). Resolving a symbol to an image is the view
// layer's part; this class only says which icon or file stands for a name.
//
// File format: {"categories": [{"key": …, "icon": …}, …],
//               "symbols": {"<name>": {"theme": …} or {"svg": …}, "categories": […]}}.
// A missing, oversized or malformed file gives an empty catalogue; a malformed entry is
// skipped.
//
// Thread rules: shared() is built once, on first use, from any thread, and is read-only.
class SymbolCatalog {
public:
    static inline const QString kIconPrefix = QStringLiteral("sf:");
    static inline const QString kOtherCategory = QStringLiteral("_other");
    static inline const QString kAllCategory = QStringLiteral("all");
    static inline const QString kFileName = QStringLiteral("symbol_catalog.json");
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    static constexpr int kMaxSymbols = 20000;

    // The application's catalogue, read once from AppPaths::resourceRoot().
    static const SymbolCatalog& shared();
    static SymbolCatalog fromFile(const QString& path);
    static SymbolCatalog fromJson(const QByteArray& json);

    // The symbols offered when the catalogue names none, in this order.
    static const QStringList& fallbackSymbolNames();

    // The categories in file order.
    const QList<SymbolCategoryMeta>& categories() const { return m_categories; }
    // Whether the file carried category lists for its symbols at all.
    bool hasCategoryMap() const { return m_hasCategoryMap; }
    // The symbol names, sorted ascending; the fallback names when the catalogue has none.
    QStringList symbolNames() const;
    std::optional<SymbolEntry> entry(const QString& name) const;

    // The category a symbol is listed under: its first category (other than "all") that is
    // a known category, else its first one other than "all", else "_other".
    QString primaryCategory(const QStringList& symbolCategories) const;
    // Every one of `names` under its primary category, each list sorted ascending; all of
    // them under "_other" when the catalogue has no category lists.
    QMap<QString, QStringList> symbolsByCategory(const QStringList& names) const;

    // The section title of a category key in the picker.
    static QString categoryTitle(const QString& key, bool english);
    // "sf:mic.fill" → "mic.fill"; nullopt for any other icon string.
    static std::optional<QString> symbolName(const QString& iconString);

private:
    QList<SymbolCategoryMeta> m_categories;
    QHash<QString, SymbolEntry> m_symbols;
    bool m_hasCategoryMap = false;
};
