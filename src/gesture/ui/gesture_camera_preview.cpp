#include "gesture/ui/gesture_camera_preview.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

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

void GestureCameraPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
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
        painter.drawImage(rect(), image, GesturePageText::aspectFillSource(image.size(), size()));
    }
    painter.restore();
    QColor outline = palette().color(QPalette::PlaceholderText);
    outline.setAlphaF(0.35f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}
