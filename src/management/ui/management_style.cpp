#include "management/ui/management_style.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/ui/symbol_icons.h"

namespace ManagementStyle {

QColor secondary(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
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
    const QColor rgb = color.toRgb();
    return RgbaColor{rgb.redF(), rgb.greenF(), rgb.blueF(), 1};
}

QIcon symbol(const QString& name, const QColor& tint) {
    const QIcon fromCatalog = SymbolIcons::symbol(name, tint);
    if (!fromCatalog.isNull())
        return fromCatalog;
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
    const QString themeName = themeNames.value(name);
    if (themeName.isEmpty())
        return {};
    return SymbolIcons::tinted(SymbolIcons::themeIcon(themeName), tint);
}

QIcon dot(const QColor& color, int diameter) {
    QPixmap pixmap(diameter * 2, diameter * 2);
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
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor outline = secondary(palette);
    outline.setAlphaF(0.35f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(controlBackground(palette));
    painter.drawRoundedRect(shape, 12, 12);
    painter.restore();
}

}  // namespace ManagementStyle
