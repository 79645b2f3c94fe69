/*
 * Paints the newest camera picture, cropped to fill a rounded view, with the hand's search square
 * and a one-line label on top. The view keeps no copy of the frame or the hand: a notice from the
 * manager schedules a repaint, and paintEvent reads both afresh. Only the language is held here.
 * Background, picture, square and label are painted in that order under one rounded clip; the
 * outline comes last, outside it.
 */
#include "gesture/ui/gesture_camera_preview.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "gesture/gesture_message_manager.h"
#include "gesture/gesture_page_text.h"

GestureCameraPreview::GestureCameraPreview(GestureMessageManager& manager, QWidget* parent)
    : QWidget(parent), m_manager(manager) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each notice stands for the newest frame; update() folds several into one paint.
    connect(&m_manager, &GestureMessageManager::latestFrameChanged, this,
            qOverload<>(&QWidget::update));
}

QSize GestureCameraPreview::sizeHint() const {
    return {432, kHeight};
}

void GestureCameraPreview::setEnglish(bool english) {
    m_english = english;
    // The label's text is chosen while painting, so a new language needs only a repaint.
    update();
}

QString GestureCameraPreview::handLine() const {
    if (!m_manager.latestFrame())
        return {};
    return GesturePageText::handInViewText(m_manager.latestHandInView().seen, m_english);
}

void GestureCameraPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in from each side, the one-pixel outline runs along pixel centres and stays
    // inside the view.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius,
                         kCornerRadius);
    painter.save();
    painter.setClipPath(shape);
    painter.fillPath(shape, palette().color(QPalette::AlternateBase));
    if (const std::shared_ptr<const BgraImage> frame = m_manager.latestFrame()) {
        // The frame stays alive (held by `frame`) while the image wraps its bytes.
        const QImage image(reinterpret_cast<const uchar*>(frame->bytes.constData()), frame->width,
                           frame->height, frame->stride, QImage::Format_RGB32);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect source = GesturePageText::aspectFillSource(image.size(), size());
        painter.drawImage(rect(), image, source);

        const GestureMessageManager::HandInView hand = m_manager.latestHandInView();
        if (hand.region) {
            // Normalised picture coordinates (y upwards) to the view, through the crop.
            const double scaleX = double(width()) / source.width();
            const double scaleY = double(height()) / source.height();
            QPolygonF square;
            // With a 640 × 480 image, a source of (0, 107, 640, 267) and a 432 × 180 view, the
            // corner (0.5, 0.5) gives x = 320 · 0.675 = 216 and y = (240 − 107) · 180 / 267 ≈ 90,
            // the view's middle.
            for (const QPointF& corner : *hand.region)
                square << QPointF((corner.x() * image.width() - source.x()) * scaleX,
                                  ((1.0 - corner.y()) * image.height() - source.y()) * scaleY);
            const QColor colour = hand.seen ? QColor(52, 199, 89) : QColor(255, 204, 0);
            painter.setPen(QPen(colour, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolygon(square);
        }
        // The line on a dark label in the upper leading corner, legible on any picture.
        const QString line = GesturePageText::handInViewText(hand.seen, m_english);
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        QRect band(0, 0, metrics.horizontalAdvance(line) + 16, metrics.height() + 6);
        band.moveTopLeft(QPoint(kCornerRadius, 8));
        // QRect's right edge is its last column, hence the extra 1: both directions leave
        // kCornerRadius columns free.
        if (layoutDirection() == Qt::RightToLeft)
            band.moveRight(width() - 1 - kCornerRadius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRoundedRect(band, band.height() / 2.0, band.height() / 2.0);
        painter.setPen(Qt::white);
        painter.drawText(band, Qt::AlignCenter, line);
    }
    // Drops the clip, which would cut off the outer half of the outline, and the label's dark
    // brush, with which drawPath would fill the whole shape.
    painter.restore();
    QColor outline = palette().color(QPalette::PlaceholderText);
    outline.setAlphaF(0.35f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}
