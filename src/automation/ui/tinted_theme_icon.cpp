/*
 * Recolours a theme icon at five sizes and keeps the result for the life of the process.
 */
#include "automation/ui/tinted_theme_icon.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

QIcon tintedThemeIcon(const QString& themeName, const QColor& tint) {
    static QHash<QString, QIcon> drawn;
    // The key includes the alpha, so opaque red ends in "|ffff0000".
    const QString key = themeName + QLatin1Char('|') + QString::number(tint.rgba(), 16);
    if (const auto it = drawn.constFind(key); it != drawn.cend())
        return *it;
    const QIcon source = QIcon::fromTheme(themeName);
    QIcon result;
    if (!source.isNull()) {
        for (const int side : {16, 24, 32, 48, 96}) {
            QPixmap shape = source.pixmap(side, side);
            QPainter painter(&shape);
            // SourceIn keeps the icon's transparency as the mask and replaces its colours with the
            // tint.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(shape.rect(), tint);
            painter.end();
            result.addPixmap(shape);
        }
    }
    drawn.insert(key, result);
    return result;
}
