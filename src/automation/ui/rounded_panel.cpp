/*
 * Paints a rounded, outlined panel from the current palette, and repaints it only when the outline
 * opacity really changes.
 */
#include "automation/ui/rounded_panel.h"

#include <QPainter>
#include <QPainterPath>

RoundedPanel::RoundedPanel(qreal radius, QWidget* parent) : QFrame(parent), m_radius(radius) {}

void RoundedPanel::setOutlineOpacity(qreal opacity) {
    if (qFuzzyCompare(m_outlineOpacity, opacity))
        return;
    m_outlineOpacity = opacity;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The 1-wide pen is centred on the path, so the half-unit inset keeps the whole outline inside
    // the widget instead of clipping its outer half.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    painter.fillPath(path, palette().color(QPalette::Base));
    QColor outline = palette().color(QPalette::PlaceholderText);
    outline.setAlphaF(static_cast<float>(m_outlineOpacity));
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}
