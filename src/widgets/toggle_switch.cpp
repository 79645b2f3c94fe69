/*
 * Draws a fixed-size switch and leaves its checked state and input handling to QAbstractButton.
 * paintEvent() hands the widget's state to the static paint(), which takes everything it needs as
 * arguments, so a view can draw the same switch without a widget.
 */
#include "widgets/toggle_switch.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kWidth = 38;
constexpr int kHeight = 22;
constexpr int kKnobInset = 2;
constexpr double kDisabledOpacity = 0.45;
}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    return {kWidth, kHeight};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), palette(), isChecked(), isEnabled(), hasFocus());
}

void ToggleSwitch::paint(QPainter& painter, const QRectF& area, const QPalette& palette,
                         bool checked, bool enabled, bool focused) {
    // The painter may belong to a view that goes on drawing, so its pen, brush, opacity and hints
    // are put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter.setOpacity(kDisabledOpacity);
    // The track keeps its size and is centred: in an area of 100 by 30 it starts at 31, 4.
    const QRectF track = QRectF(0, 0, kWidth, kHeight)
                             .translated(area.left() + (area.width() - kWidth) / 2.0,
                                         area.top() + (area.height() - kHeight) / 2.0);
    QColor off = palette.color(QPalette::PlaceholderText);
    off.setAlphaF(0.45);
    const QColor fill = checked ? palette.color(QPalette::Highlight) : off;
    QPainterPath path;
    path.addRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
    painter.fillPath(path, fill);
    const double knob = kHeight - 2 * kKnobInset;
    // The knob is 22 - 2 * 2 = 18 wide, so from the track's left edge it starts at 2 when off and
    // at 38 - 2 - 18 = 18 when on.
    const double x = checked ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + kKnobInset, knob, knob));
    if (focused) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.color(QPalette::Highlight), 1.5));
        // The ring's radius grows by the same 1.5 as its rectangle, so it runs parallel to the
        // track's round ends.
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), kHeight / 2.0 + 1.5,
                                kHeight / 2.0 + 1.5);
    }
    painter.restore();
}
