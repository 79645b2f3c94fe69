#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

class SymbolCatalog;

// Icons drawn from the desktop's icon theme (Adwaita) and from bundled SVG files.
//
// Qt looks for theme icons only in the folders it is told; on the offscreen platform and
// outside a desktop session that is ":/icons" alone. installIconTheme() points it at the
// icon folders of the data directories (XDG_DATA_HOME, XDG_DATA_DIRS, /usr/share) and
// selects "Adwaita", whose symbolic icons are drawn in one grey (#2e3436); tinted() redraws
// an icon in the colour a view asks for, at every size it is painted.
//
// Thread rules: main thread (Qt Gui).
class SymbolIcons {
public:
    static inline const QString kThemeName = QStringLiteral("Adwaita");

    // The icon folders Qt is given: <data dir>/icons for every data directory, then ":/icons".
    static QStringList iconSearchPaths();
    // Call once after the QGuiApplication exists and before the first icon is loaded.
    static void installIconTheme();

    // The theme icon `name` ("document-new-symbolic"); a null icon when the theme has none.
    static QIcon themeIcon(const QString& name);
    // `icon` with every opaque pixel painted in `tint` (its alpha kept); an invalid tint
    // returns the icon unchanged. A valid `selectedTint` paints the icon's selected mode
    // (a view's selected row) instead, so it reads on the selection highlight.
    static QIcon tinted(const QIcon& icon, const QColor& tint, const QColor& selectedTint = {});
    // The theme icon `name`, tinted; a null icon when the theme has none.
    static QIcon tintedThemeIcon(const QString& name, const QColor& tint);

    // The icon a symbol name stands for in `catalog` (its theme icon, or its bundled SVG
    // from the resources' "symbols" folder), tinted; a null icon for a name the catalogue
    // does not know or whose icon is missing, so the view draws its fallback symbol.
    // Accepts the bare name ("mic.fill") or an icon string ("sf:mic.fill").
    static QIcon symbol(const QString& name, const QColor& tint, const SymbolCatalog& catalog);
    static QIcon symbol(const QString& name, const QColor& tint);  // the shared catalogue
    // symbol() from the shared catalogue, drawn in `selectedTint` in the selected mode (a
    // view's selected row), so it reads on the selection highlight.
    static QIcon selectableSymbol(const QString& name, const QColor& tint,
                                  const QColor& selectedTint);
};
