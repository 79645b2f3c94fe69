/*
 * Turns palette colours and symbol names into the icons, dots and card frames that the management
 * views draw. The helpers share no state apart from one constant name table inside symbol(). An
 * icon carries its tint in its pixels, so a caller has to ask for a new one when the palette
 * changes.
 */
#include "management/ui/management_style.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "platform/symbol_catalog.h"

namespace ManagementStyle {

QColor secondary(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    // Sets the alpha outright; it does not scale the alpha the palette colour had.
    color.setAlphaF(0.55f);
    return color;
}

QColor controlBackground(const QPalette& palette) {
    return palette.color(QPalette::Base);
}

QColor toColor(const RgbaColor& color) {
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue),
                            float(color.alpha));
}

RgbaColor toRgba(const QColor& color) {
    // A colour held in another model, such as HSV, is converted first. The alpha is always written
    // as 1, so a translucent colour comes back from toColor() opaque.
    const QColor rgb = color.toRgb();
    return RgbaColor{rgb.redF(), rgb.greenF(), rgb.blueF(), 1};
}

namespace {
// `icon` redrawn in `tint` at the sizes these views paint, its alpha kept.
QIcon recoloured(const QIcon& icon, const QColor& tint) {
    QIcon result;
    for (int side : {16, 24, 32, 48, 64}) {
        QPixmap pixmap = icon.pixmap(QSize(side, side));
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        // SourceIn takes the colour from the fill and multiplies its alpha by what the pixmap
        // already has, so only the drawn shape is tinted and a tint of alpha 0.55 leaves it at 55
        // % strength.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}
}  // namespace

QIcon symbol(const QString& name, const QColor& tint) {
    // The catalogue's icon for the name, else the nearest symbolic icon of the theme for
    // the few symbols these views draw that the catalogue does not list.
    static const QHash<QString, QString> themeNames{
        {QStringLiteral("chevron.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("eye"), QStringLiteral("view-reveal-symbolic")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("mic.slash"), QStringLiteral("microphone-disabled-symbolic")},
        {QStringLiteral("lock.fill"), QStringLiteral("changes-prevent-symbolic")},
        {QStringLiteral("arrow.left.arrow.right"),
         QStringLiteral("media-playlist-shuffle-symbolic")},
        {QStringLiteral("point.topleft.down.curvedto.point.bottomright.up"),
         QStringLiteral("network-workgroup-symbolic")},
    };
    const std::optional<SymbolEntry> entry = SymbolCatalog::shared().entry(name);
    const QString themeName =
        entry && !entry->themeIconName.isEmpty() ? entry->themeIconName : themeNames.value(name);
    // A name found in neither place, or one the current theme has no icon for, gives a null icon.
    if (themeName.isEmpty() || !QIcon::hasThemeIcon(themeName))
        return {};
    return recoloured(QIcon::fromTheme(themeName), tint);
}

QIcon editChevron(const QPalette& palette) {
    return symbol(QStringLiteral("chevron.right"), secondary(palette));
}

QIcon dot(const QColor& color, int diameter) {
    QPixmap pixmap(diameter * 2, diameter * 2);
    // Set before the painter opens, so drawing is in logical units: a diameter of 10 makes a 20 x
    // 20 pixel image that is painted as a 10-unit circle and stays sharp on high-density screens.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
    return QIcon(pixmap);
}

void paintCard(QPainter& painter, const QRectF& rect, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1-px pen is centred on its path. Moving the path in by half a pixel keeps the line inside
    // `rect`: for a left edge at 0 the path runs at 0.5 and the line covers 0 to 1.
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor outline = secondary(palette);
    outline.setAlphaF(0.35f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(controlBackground(palette));
    painter.drawRoundedRect(shape, 12, 12);
    painter.restore();
}

}  // namespace ManagementStyle
