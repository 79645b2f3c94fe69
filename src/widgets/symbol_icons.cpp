/*
 * Looks up icons by theme name or catalogue symbol and recolours them. A catalogue name goes
 * through catalogueIcon(), which picks a theme icon or a bundled SVG, and the result goes to
 * tinted(), which wraps it in a TintedIconEngine. The engine keeps the source icon and tints it
 * whenever a pixmap is asked for, so one icon serves different sizes, pixel ratios and modes. A
 * null icon passes through the chain unchanged, so callers can test for it at the end.
 */
#include "widgets/symbol_icons.h"

#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

#include "platform/app_paths.h"
#include "platform/symbol_catalog.h"

namespace {

// Draws the wrapped icon, then paints the tint over its opaque pixels; the icon keeps its
// shape at every size and device pixel ratio it is asked for.
class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(QIcon icon, QColor tint, QColor selectedTint)
        : m_icon(std::move(icon)), m_tint(tint), m_selectedTint(selectedTint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The pixmap is made at the device's pixel ratio so that it stays sharp there; a painter
        // without a device counts as ratio 1.
        const qreal ratio =
            painter->device() != nullptr ? painter->device()->devicePixelRatioF() : qreal(1);
        QPixmap image = tintedPixmap(rect.size(), ratio, mode, state);
        painter->drawPixmap(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return tintedPixmap(size, 1.0, mode, state);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return tintedPixmap(size, scale, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return m_icon.actualSize(size, mode, state);
    }

    QIconEngine* clone() const override {
        return new TintedIconEngine(m_icon, m_tint, m_selectedTint);
    }

    QString key() const override { return QStringLiteral("murmelot-tinted"); }

    bool isNull() override { return m_icon.isNull(); }

private:
    QPixmap tintedPixmap(const QSize& size, qreal ratio, QIcon::Mode mode,
                         QIcon::State state) const {
        // The wrapped icon is asked for its Normal look whatever the mode, so its own disabled or
        // selected rendering does not mix with the tint. The mode only chooses the colour below.
        QPixmap image = m_icon.pixmap(size, ratio, QIcon::Normal, state);
        // A null pixmap cannot be painted on, so it is handed back before a QPainter is opened on
        // it.
        if (image.isNull()) {
            return image;
        }
        QColor colour = m_tint;
        if (mode == QIcon::Selected && m_selectedTint.isValid()) {
            colour = m_selectedTint;
        } else if (mode == QIcon::Disabled) {
            // Scales the tint's own alpha: an opaque tint is drawn at 0.4, one at 0.5 at 0.2.
            colour.setAlphaF(colour.alphaF() * 0.4);
        }
        QPainter painter(&image);
        // SourceIn replaces the colour but multiplies its alpha by that of the pixel below, so
        // transparent areas stay empty and soft edges stay soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // image.size() counts device pixels while the painter works in logical ones, so at ratio 2
        // the rectangle is larger than needed and is clipped to the image.
        painter.fillRect(QRect(QPoint(0, 0), image.size()), colour);
        return image;
    }

    QIcon m_icon;
    QColor m_tint;
    QColor m_selectedTint;  // invalid: selected like normal
};

}  // namespace

QStringList SymbolIcons::iconSearchPaths() {
    QStringList paths;
    const QStringList dataDirs =
        QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& dir : dataDirs) {
        paths.append(QDir(dir).filePath(QStringLiteral("icons")));
    }
    const QString system = QStringLiteral("/usr/share/icons");
    // The system folder is added even when the data directories do not name it, but not a second
    // time.
    if (!paths.contains(system)) {
        paths.append(system);
    }
    paths.append(QStringLiteral(":/icons"));
    paths.removeDuplicates();
    return paths;
}

void SymbolIcons::installIconTheme() {
    QIcon::setThemeSearchPaths(iconSearchPaths());
    QIcon::setThemeName(kThemeName);
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

QIcon SymbolIcons::themeIcon(const QString& name) {
    // Asking first makes a name the theme lacks a null icon, which tinted() and the callers test
    // for.
    return QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : QIcon();
}

QIcon SymbolIcons::tinted(const QIcon& icon, const QColor& tint, const QColor& selectedTint) {
    if (icon.isNull() || !tint.isValid()) {
        return icon;
    }
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(icon, tint, selectedTint));
}

QIcon SymbolIcons::tintedThemeIcon(const QString& name, const QColor& tint) {
    return tinted(themeIcon(name), tint);
}

namespace {

// The untinted icon of a symbol name; null when the catalogue does not know it or its icon
// is missing.
QIcon catalogueIcon(const QString& name, const SymbolCatalog& catalog) {
    // A name that symbolName() gives no result for is looked up as it stands.
    const QString bare = SymbolCatalog::symbolName(name).value_or(name);
    const std::optional<SymbolEntry> entry = catalog.entry(bare);
    if (!entry) {
        return {};
    }
    QIcon icon;
    // A theme icon name takes precedence: when it is set, bundledSVG is not tried, even if the
    // theme lacks the icon.
    if (!entry->themeIconName.isEmpty()) {
        icon = SymbolIcons::themeIcon(entry->themeIconName);
    } else if (!entry->bundledSVG.isEmpty()) {
        // A plain file name inside "symbols/": the catalogue is data, never a path.
        const QString file = QFileInfo(entry->bundledSVG).fileName();
        const QString path =
            QDir(AppPaths::resourceRoot()).filePath(QStringLiteral("symbols/") + file);
        // An entry such as "a/b.svg" is cut to "b.svg", differs from the original and gives a null
        // icon, so the lookup stays inside the symbols folder.
        if (file == entry->bundledSVG && QFileInfo::exists(path)) {
            icon = QIcon(path);
        }
    }
    return icon;
}

}  // namespace

QIcon SymbolIcons::symbol(const QString& name, const QColor& tint, const SymbolCatalog& catalog) {
    return tinted(catalogueIcon(name, catalog), tint);
}

QIcon SymbolIcons::symbol(const QString& name, const QColor& tint) {
    return symbol(name, tint, SymbolCatalog::shared());
}

QIcon SymbolIcons::selectableSymbol(const QString& name, const QColor& tint,
                                    const QColor& selectedTint) {
    return tinted(catalogueIcon(name, SymbolCatalog::shared()), tint, selectedTint);
}
