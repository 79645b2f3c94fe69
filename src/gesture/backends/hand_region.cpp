#include "gesture/backends/hand_region.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The angle that turns the direction from `from` to `to` upright in the picture.
double uprightAngle(QPointF from, QPointF to) {
    const double angle = std::numbers::pi / 2 - std::atan2(-(to.y() - from.y()), to.x() - from.x());
    return std::remainder(angle, 2 * std::numbers::pi);
}

// A rectangle turned by `angle`, grown to a square of its longer side times `scale` and
// moved by `shiftUp` of its height towards its upper side.
HandRegion square(QPointF center, double width, double height, double angle, double scale,
                  double shiftUp) {
    const double shift = shiftUp * height;
    HandRegion region;
    region.center = center + QPointF(shift * std::sin(angle), -shift * std::cos(angle));
    region.side = std::max(width, height) * scale;
    region.angle = angle;
    return region;
}

}  // namespace

HandRegion HandRegion::aroundPalm(QPointF boxCenter, double boxWidth, double boxHeight,
                                  QPointF wrist, QPointF middleBase) {
    // The palm box covers the palm only: the fingers reach about its height further.
    return square(boxCenter, boxWidth, boxHeight, uprightAngle(wrist, middleBase), 2.6, 0.5);
}

HandRegion HandRegion::aroundHand(const std::array<QPointF, 21>& joints) {
    const double angle = uprightAngle(joints[0], joints[9]);
    // The bounding box of the palm's joints (the wrist, and the two lowest joints of each
    // finger) in the hand's own upright frame: the fingertips move with the gesture, the
    // palm does not, so the region stays steady while the gesture changes.
    constexpr int kPalmJoints[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    double minU = HUGE_VAL, maxU = -HUGE_VAL, minV = HUGE_VAL, maxV = -HUGE_VAL;
    for (int j : kPalmJoints) {
        const QPointF p = joints[size_t(j)];
        const double u = p.x() * c + p.y() * s;
        const double v = -p.x() * s + p.y() * c;
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
    }
    const double u = (minU + maxU) / 2;
    const double v = (minV + maxV) / 2;
    const QPointF center(u * c - v * s, u * s + v * c);
    return square(center, maxU - minU, maxV - minV, angle, 2.0, 0.1);
}

QPointF HandRegion::toPicture(double u, double v) const {
    const double x = (u - 0.5) * side;
    const double y = (v - 0.5) * side;
    return center + QPointF(x * std::cos(angle) - y * std::sin(angle),
                            x * std::sin(angle) + y * std::cos(angle));
}

std::array<QPointF, 4> HandRegion::corners() const {
    return {toPicture(0, 0), toPicture(1, 0), toPicture(1, 1), toPicture(0, 1)};
}
