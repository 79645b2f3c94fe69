/*
 * Turns a linear level into a count of lit segments on a 60 dB scale, and a font size into segment
 * sizes.
 */
#include "transcript/level_meter.h"

#include <algorithm>
#include <cmath>

int LevelMeter::litSegments(float rms, int segmentCount) {
    if (segmentCount <= 0 || std::isnan(rms))
        return 0;
    // The 1e-8 floor keeps log10 away from zero and negative input. An rms of 0.1 is -20 dB, so
    // the fraction is 40/60 and floor(0.667 * 14) lights 9 segments.
    const double level = 20.0 * std::log10(std::max(static_cast<double>(rms), 1e-8));
    const double fraction = level <= -60.0 ? 0.0 : (std::min(level, 0.0) + 60.0) / 60.0;
    const int lit = static_cast<int>(std::floor(fraction * segmentCount));
    return std::clamp(lit, 0, segmentCount);
}

double LevelMeter::width(double bodyFont) {
    return std::clamp(bodyFont * 11.6, 196.0, 276.0);
}

double LevelMeter::segmentWidth(double bodyFont, int segmentCount) {
    if (segmentCount <= 0)
        return 2.0;
    const double gaps = kSegmentGap * std::max(segmentCount - 1, 0);
    return std::max((width(bodyFont) - gaps) / segmentCount, 2.0);
}

double LevelMeter::segmentHeight(double bodyFont) {
    return std::clamp(bodyFont * 0.072, 2.2, 3.6);
}
