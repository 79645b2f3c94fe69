#pragma once

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPointF>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <functional>

// Finding drawn elements in a small picture by colour family and place: what the eye
// calls red, or the hue of a given colour. Shades that a contrast adjustment picks stay in
// their family, so a check holds the element, not its exact colour. Header only: the test
// programs that use it link Qt Gui themselves.
namespace PixelProbe {

inline bool isRed(QRgb pixel) {
    const QColor c = QColor::fromRgb(pixel).toHsv();
    const int hue = c.hsvHue();
    return c.hsvSaturationF() >= 0.45f && c.valueF() >= 0.45f && hue >= 0 &&
           (hue <= 15 || hue >= 345);
}

// Within 30 degrees of `family`'s hue and at least `saturation` coloured (lower for
// elements drawn faded over white).
inline bool hasHueOf(QRgb pixel, const QColor& family, float saturation = 0.3f) {
    const QColor c = QColor::fromRgb(pixel).toHsv();
    if (c.hsvHue() < 0 || c.hsvSaturationF() < saturation)
        return false;
    const int distance = std::abs(c.hsvHue() - family.toHsv().hsvHue());
    return std::min(distance, 360 - distance) <= 30;
}

inline bool isLight(QRgb pixel) {
    return qGray(pixel) >= 200;
}

// Ink on a white picture: anything visibly darker than white.
inline bool isInk(QRgb pixel) {
    return qGray(pixel) < 200;
}

// Pixels of `image` inside `region` (clipped to the image) for which `test` holds.
inline int countWhere(const QImage& image, const QRect& region,
                      const std::function<bool(QRgb)>& test) {
    int count = 0;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// Pixels whose centre lies between the radii `inner` and `outer` around `centre`.
inline int countInRing(const QImage& image, QPointF centre, double inner, double outer,
                       const std::function<bool(QRgb)>& test) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double r = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
            if (r >= inner && r <= outer && test(image.pixel(x, y)))
                ++count;
        }
    return count;
}

// The bounding box of the pixels inside `region` for which `test` holds.
inline QRect boundsWhere(const QImage& image, const QRect& region,
                         const std::function<bool(QRgb)>& test) {
    QRect bounds;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (test(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// A light palette of fixed colours, so a picture does not depend on the desktop's style.
inline QPalette lightPalette() {
    QPalette palette;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        palette.setColor(role, Qt::white);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
        palette.setColor(role, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x78, 0xf0));
    return palette;
}

}  // namespace PixelProbe
