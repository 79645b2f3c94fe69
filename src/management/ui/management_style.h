#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

#include "model/rgba_color.h"

class QPainter;
class QRectF;

// Drawing shared by the management cards, editors and the routing matrix.
//
// Thread rules: main thread (Qt Gui).
namespace ManagementStyle {

// The secondary text colour of `palette` (the window text, softened).
QColor secondary(const QPalette& palette);
// The background of cards and editor button bars.
QColor controlBackground(const QPalette& palette);
QColor toColor(const RgbaColor& color);
RgbaColor toRgba(const QColor& color);

// A symbol by its system name: from the shared symbol catalogue when it knows the name,
// else from the icon theme's nearest symbolic icon; tinted.
QIcon symbol(const QString& name, const QColor& tint);

// The edit button of the channel and group cards: the "chevron.right" symbol at
// kChevronSize in the secondary colour of `palette`.
constexpr int kChevronSize = 14;
QIcon editChevron(const QPalette& palette);

// A filled circle of `diameter` in `color`, for colour dots in labels and switches.
QIcon dot(const QColor& color, int diameter);

// A card: rounded rectangle (radius 12) on the control background, outlined by a 1-px line
// in the secondary colour at 35 % opacity.
void paintCard(QPainter& painter, const QRectF& rect, const QPalette& palette);

}  // namespace ManagementStyle
