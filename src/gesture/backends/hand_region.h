#pragma once

#include <QPointF>
#include <array>

// A square of the picture turned so that the hand in it stands upright: where the hand-
// landmark model looks. Picture pixels, y downwards; `angle` (radians) turns the square's
// upward direction clockwise from the picture's.
//
// Pure values: any thread.
struct HandRegion {
    QPointF center;
    double side = 0;
    double angle = 0;

    // The square around a palm the palm detector found: the palm's box (centre and size)
    // and two of its key points, the wrist and the base of the middle finger, which give the
    // hand's direction. The square is larger than the palm and reaches towards the fingers,
    // so the whole hand fits.
    static HandRegion aroundPalm(QPointF boxCenter, double boxWidth, double boxHeight,
                                 QPointF wrist, QPointF middleBase);
    // The square for the next frame around the joints the landmark model found on this
    // one (the model's order: the wrist, then each finger from its base to its tip).
    static HandRegion aroundHand(const std::array<QPointF, 21>& joints);

    // The picture point at (u, v) of the square, each 0 at its upper left and 1 at its lower
    // right corner as the hand stands upright in it.
    QPointF toPicture(double u, double v) const;
    // The corners, clockwise from the upper left as the hand stands upright.
    std::array<QPointF, 4> corners() const;
};
