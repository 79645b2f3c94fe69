/*
 * Paints the level meter with its threshold marker and turns mouse and key input into threshold
 * requests. meterRect() is the shared geometry: painting, hit testing and the scale's conversions
 * between pixels and values all start from it. Input changes nothing here by itself; it emits
 * thresholdDragged, and the marker moves when the owner answers with setThreshold().
 */
#include "management/ui/channel_level_threshold_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "model/standard_colors.h"

namespace {

QColor qColor(StandardColor color) {
    const RgbaColor c = standardColor(color);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

QColor zoneColor(LevelScale::Zone zone) {
    switch (zone) {
        case LevelScale::Zone::green:
            return qColor(StandardColor::green);
        case LevelScale::Zone::yellow:
            return qColor(StandardColor::yellow);
        case LevelScale::Zone::orange:
            return qColor(StandardColor::orange);
        case LevelScale::Zone::red:
            return qColor(StandardColor::red);
    }
    // Reached only by a value outside the enumerators; it gives the function a result on that
    // path.
    return Qt::green;
}

}  // namespace

ChannelLevelThresholdBar::ChannelLevelThresholdBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("noiseThresholdBar"));
    // Focus by Tab or click is needed for the arrow keys to reach keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* row = new QHBoxLayout;
    m_label = new QLabel(this);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("noiseThresholdValue"));
    m_value->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_label);
    row->addStretch();
    row->addWidget(m_value);
    layout->addLayout(row);
    // Reserves 24 + 4 = 28 pixels under the text row for the meter, which is painted and not a
    // child widget.
    layout->addSpacing(kAreaHeight + kTrackHeight / 2);
}

// Anchored to the bottom, with half a track left below. At a height of 60 the area starts at 60 -
// 24 - 4 = 32 and ends at 56, and the track centred on that edge covers 52 to 60.
QRect ChannelLevelThresholdBar::meterRect() const {
    return QRect(0, height() - kAreaHeight - kTrackHeight / 2, width(), kAreaHeight);
}

void ChannelLevelThresholdBar::setLevel(double level) {
    if (level == m_level)
        return;
    m_level = level;
    // Repaints the meter only; the added height takes in the half of the track that hangs below
    // the area.
    update(meterRect().adjusted(0, 0, 0, kTrackHeight));
}

void ChannelLevelThresholdBar::setThreshold(double threshold, const QString& text) {
    m_threshold = threshold;
    m_value->setText(text);
    setAccessibleDescription(text);
    update();
}

void ChannelLevelThresholdBar::setLabel(const QString& label) {
    m_label->setText(label);
    setAccessibleName(label);
}

void ChannelLevelThresholdBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = meterRect();
    const double width = std::max(1, area.width());
    // The track sits on the area's bottom edge, under the marker.
    const QRectF track(area.left(), area.bottom() + 1 - kTrackHeight / 2.0, width, kTrackHeight);

    // The gradient spans the whole track and not the filled part, so each place keeps its colour
    // whatever the level is.
    QLinearGradient gradient(track.topLeft(), track.topRight());
    gradient.setColorAt(0, qColor(StandardColor::green));
    gradient.setColorAt(LevelScale::kGreenEnd, qColor(StandardColor::green));
    gradient.setColorAt(LevelScale::kYellowStop, qColor(StandardColor::yellow));
    gradient.setColorAt(LevelScale::kOrangeStop, qColor(StandardColor::orange));
    gradient.setColorAt(1, qColor(StandardColor::red));

    QPainterPath capsule;
    capsule.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    painter.setPen(Qt::NoPen);
    // The full capsule is drawn faintly first, then again at full strength but clipped at the
    // level, which keeps its left end round.
    painter.setOpacity(0.28);
    painter.fillPath(capsule, gradient);
    painter.setOpacity(1);
    const double levelX = m_scale.x(m_level, width);
    if (levelX > 0) {
        painter.save();
        painter.setClipRect(QRectF(track.left(), track.top(), levelX, track.height()));
        painter.fillPath(capsule, gradient);
        painter.restore();
    }

    const double markerX = area.left() + m_scale.x(m_threshold, width);
    const double markerY = area.top() + kAreaHeight / 2.0;
    QPainterPath marker;
    marker.moveTo(markerX - 5, markerY - 4);
    marker.lineTo(markerX + 5, markerY - 4);
    marker.lineTo(markerX, markerY + 5);
    marker.closeSubpath();
    painter.fillPath(marker, zoneColor(m_scale.markerZone(m_threshold)));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel insets put the one-pixel line on pixel centres, so it stays sharp, and
        // stretch the frame to enclose the track.
        painter.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, kTrackHeight / 2.0 - 0.5), 4,
                                4);
    }
}

// x is relative to the meter's left edge, which is also the widget's. It is handed to the scale as
// it comes, even when a drag has left the meter.
void ChannelLevelThresholdBar::dragTo(double x) {
    emit thresholdDragged(m_scale.thresholdAt(x, meterRect().width()));
}

void ChannelLevelThresholdBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !meterRect().adjusted(0, 0, 0, kTrackHeight).contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    dragTo(event->position().x());
}

void ChannelLevelThresholdBar::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        dragTo(event->position().x());
    else
        m_dragging = false;
}

void ChannelLevelThresholdBar::keyPressEvent(QKeyEvent* event) {
    // Steps start from the threshold last set, so a marker at x = 120 asks for the value at 121.
    // Until the owner calls setThreshold(), another press asks for the same value.
    const double x = m_scale.x(m_threshold, meterRect().width());
    if (event->key() == Qt::Key_Left)
        dragTo(x - 1);
    else if (event->key() == Qt::Key_Right)
        dragTo(x + 1);
    else
        QWidget::keyPressEvent(event);
}
