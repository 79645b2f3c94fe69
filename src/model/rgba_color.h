#pragma once

#include <QtGlobal>

// An sRGB colour with components 0…1. Core code has no GUI colour type; views convert.
struct RgbaColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    RgbaColor withAlpha(double a) const { return RgbaColor{red, green, blue, a}; }
    friend bool operator==(const RgbaColor&, const RgbaColor&) = default;
};
