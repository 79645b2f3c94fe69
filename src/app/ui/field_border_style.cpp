/*
 * Lets Fusion draw a control first and then strokes a grey outline over its border. Line edits
 * arrive as a primitive and spin boxes as a complex control, hence the two overrides. Both leave
 * focused controls alone.
 */
#include "app/ui/field_border_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Over Fusion's own outline: the same rounded rectangle (radius 2, on the pixel centres).
void outline(QPainter* painter, const QRect& rect, const QColor& colour) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Half a pixel puts the one-pixel pen on pixel centres. A 10-pixel-wide rect is shrunk to 9,
    // so its outline runs from 0.5 to 9.5 and stays inside the control.
    painter->translate(0.5, 0.5);
    painter->setPen(QPen(colour, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect.adjusted(0, 0, -1, -1)), 2, 2);
    painter->restore();
}

}  // namespace

FieldBorderStyle::FieldBorderStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor FieldBorderStyle::fieldBorder(const QPalette&) {
    return QColor(0x80, 0x80, 0x80);
}

void FieldBorderStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_FrameLineEdit && !(option->state & State_HasFocus))
        outline(painter, option->rect, fieldBorder(option->palette));
}

void FieldBorderStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                          QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_SpinBox || (option->state & State_HasFocus))
        return;
    // The cast gives null for an option of another type; a spin box with its frame switched off
    // gets no outline either.
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (spin != nullptr && spin->frame)
        outline(painter, option->rect, fieldBorder(option->palette));
}
