/*
 * Holds the drawing steps that the matrix's cells, headers and corner share. The functions that
 * draw work on the caller's painter and restore its state before returning, so pen, brush, font
 * and transform are unchanged for the caller. Label fitting is kept apart from drawing: fitLabel
 * just measures and returns font and text, and rotatedColumnLabel draws that result.
 */
#include "management/ui/routing_matrix_painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>

#include "management/routing_matrix_metrics.h"
#include "management/ui/management_style.h"

namespace RoutingMatrixPainting {

void innerGridStroke(QPainter& painter, const QRectF& rect, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = ManagementStyle::secondary(palette);
    color.setAlphaF(0.32f);
    painter.setPen(QPen(color, 0.5));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the quarter-pixel inset puts the stroke between 0 and 0.5 px
    // from the edge and nothing falls outside `rect`.
    painter.drawRect(rect.adjusted(0.25, 0.25, -0.25, -0.25));
    painter.restore();
}

void multiplyMark(QPainter& painter, const QRectF& cell, bool faded, bool disabled,
                  const QPalette& palette) {
    const MultiplyMarkGeometry geometry =
        MultiplyMarkGeometry::forCell(cell.width(), cell.height());
    // Lightness runs from 0 to 255. A window colour of 128 or more selects the light opacities and
    // a fill in the text colour; below that the fill is white.
    const bool light = palette.color(QPalette::Window).lightness() >= 128;
    const MultiplyMarkOpacity opacity = light ? MultiplyMarkOpacity::onLight(faded, disabled)
                                              : MultiplyMarkOpacity::of(faded, disabled);
    QRectF square(0, 0, geometry.side, geometry.side);
    square.moveCenter(cell.center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = light ? palette.color(QPalette::WindowText) : QColor(Qt::white);
    fill.setAlphaF(float(opacity.fill));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Fill and border are drawn in two passes because their opacities differ.
    painter.drawRoundedRect(square, geometry.cornerRadius, geometry.cornerRadius);
    QColor border = palette.color(QPalette::WindowText);
    border.setAlphaF(float(opacity.border));
    QPen pen(border, 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(square.adjusted(0.25, 0.25, -0.25, -0.25), geometry.cornerRadius,
                            geometry.cornerRadius);
    painter.restore();
}

FittedLabel fitLabel(const QString& text, const QFont& font, double boxLength, double minimumScale,
                     bool preferTailTruncation) {
    FittedLabel fitted{font, text};
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    // The test for a positive width keeps the division below defined when the text is empty and
    // the box length negative.
    if (width > boxLength && !preferTailTruncation && width > 0) {
        // In a 100-px box with a minimum of 0.38, a 200-px label is scaled by 0.5 and fits; a
        // 400-px label would need 0.25, stops at 0.38 and is cut below.
        const double scale = std::max(boxLength / width, minimumScale);
        fitted.font.setPointSizeF(font.pointSizeF() * scale);
    }
    fitted.text = QFontMetricsF(fitted.font).elidedText(text, Qt::ElideRight, boxLength);
    return fitted;
}

void rotatedColumnLabel(QPainter& painter, const QRectF& outer, const QString& text,
                        const QFont& font, double rotationDegrees, double minimumScale,
                        bool preferTailTruncation, const QColor& color) {
    const RotatedLabelBox box = RotatedLabelBox::forColumn(outer.width(), outer.height());
    const FittedLabel fitted = fitLabel(text, font, box.length, minimumScale, preferTailTruncation);
    painter.save();
    // Moving the origin to the centre before rotating makes the label turn in place; at 270
    // degrees it reads from bottom to top.
    painter.translate(outer.center());
    painter.rotate(rotationDegrees);
    painter.setFont(fitted.font);
    painter.setPen(color);
    // The box is centred on the new origin, with its length along the text.
    painter.drawText(QRectF(-box.length / 2, -box.thickness / 2, box.length, box.thickness),
                     Qt::AlignCenter | Qt::TextSingleLine, fitted.text);
    painter.restore();
}

}  // namespace RoutingMatrixPainting
