#include "widgets/field_border_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include "widgets/styled_text_layout.h"

namespace {

// Over Fusion's own outline: the same rounded rectangle (radius 2, on the pixel centres).
void outline(QPainter* painter, const QRect& rect, const QColor& colour) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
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

void FieldBorderStyle::markDestructive(QWidget* button) {
    button->setProperty(kDestructiveProperty, true);
}

QColor FieldBorderStyle::destructiveText(const QColor& button) {
    // 7:1 against the flat button colour leaves 4.5:1 against the lighter shades of Fusion's
    // gradient on the face (measured on the dark palette) and the label's anti-aliasing.
    return readableOn(QColor(0xd7, 0x37, 0x2c), button, 7.0);
}

void FieldBorderStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_FrameLineEdit && !(option->state & State_HasFocus))
        outline(painter, option->rect, fieldBorder(option->palette));
    // Fusion's box is a shade of the window colour, lost on the dark palette; a disabled box
    // keeps it, faded as the rest of its control.
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck) &&
        (option->state & State_Enabled))
        outline(painter, option->rect, fieldBorder(option->palette));
}

void FieldBorderStyle::drawControl(ControlElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButtonLabel || button == nullptr || widget == nullptr ||
        !widget->property(kDestructiveProperty).toBool() || !(option->state & State_Enabled)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionButton red = *button;
    red.palette.setColor(QPalette::ButtonText,
                         destructiveText(button->palette.color(QPalette::Button)));
    QProxyStyle::drawControl(element, &red, painter, widget);
}

void FieldBorderStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                          QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_SpinBox || (option->state & State_HasFocus))
        return;
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (spin != nullptr && spin->frame)
        outline(painter, option->rect, fieldBorder(option->palette));
}
