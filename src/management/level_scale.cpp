/*
 * Maps linear audio levels to places on a logarithmic bar and back. dbFS() gives the decibel
 * value, fraction() normalises it, and x() and markerZone() build on that fraction; thresholdAt()
 * runs the mapping backwards and then clamps. No method changes the struct, and the mapping needs
 * maxDisplayDbFS above minDisplayDbFS.
 */
#include "management/level_scale.h"

#include <algorithm>
#include <cmath>

double LevelScale::dbFS(double linear) const {
    // NaN compares false everywhere: treat it as silence rather than let it through.
    const double floored = std::isnan(linear) ? 0.000001 : std::max(linear, 0.000001);
    return std::max(minDisplayDbFS, 20.0 * std::log10(floored));
}

double LevelScale::fraction(double linear) const {
    return (std::min(maxDisplayDbFS, dbFS(linear)) - minDisplayDbFS) /
           (maxDisplayDbFS - minDisplayDbFS);
}

double LevelScale::x(double linear, double width) const {
    return std::max(width, 1.0) * fraction(linear);
}

double LevelScale::thresholdAt(double x, double width) const {
    double position = x / std::max(width, 1.0);
    // The negated test also catches NaN, which then counts as the left end.
    if (!(position > 0))
        position = 0;
    else if (position > 1)
        position = 1;
    // On the editor scale the middle of the bar gives −30 dBFS, about 0.032; 60 % gives −24 dBFS,
    // about 0.063, which is cut to 0.05.
    const double db = minDisplayDbFS + position * (maxDisplayDbFS - minDisplayDbFS);
    const double value = std::pow(10.0, db / 20.0);
    if (value <= minThreshold)
        return minThreshold;
    if (value > maxThreshold)
        return maxThreshold;
    return value;
}

LevelScale::Zone LevelScale::markerZone(double threshold) const {
    const double f = fraction(threshold);
    if (f <= 0)
        return Zone::green;
    if (f > 1)
        return Zone::red;
    if (f <= kGreenEnd)
        return Zone::green;
    if (f <= kYellowStop)
        return Zone::yellow;
    if (f <= kOrangeStop)
        return Zone::orange;
    return Zone::red;
}

QString LevelScale::thresholdText(double threshold) {
    return QString::asprintf("%.3f", threshold);
}
