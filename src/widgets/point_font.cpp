#include "widgets/point_font.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

QFont pointFont(double points, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    qreal dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->logicalDotsPerInchY();
    }
    // QFont sizes are typographic points (1/72 inch at the screen's logical resolution).
    const double size = std::isfinite(points) && points > 0 ? points : 1.0;
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}
