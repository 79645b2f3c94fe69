/*
 * Limits a reported fraction to what a bar can draw.
 */
#include "transcript/download_banner_fraction.h"

#include <algorithm>
#include <cmath>

double downloadBannerFraction(double fraction) {
    // NaN compares false with both bounds, so std::clamp would let it through.
    return std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
}
