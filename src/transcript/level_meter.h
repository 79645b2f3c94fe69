#pragma once

// The segmented input-level meter of a channel row: how many segments a linear level
// lights and the meter's geometry for a row font size. Pure functions.
class LevelMeter {
public:
    static constexpr int kSegmentCount = 14;
    static constexpr double kSegmentGap = 2.0;

    // Segments lit by a linear level (0 silence, 1 full scale): none at −60 dB or lower,
    // all at 0 dB or louder (+inf included), none for a level that is not a number.
    static int litSegments(float rms, int segmentCount = kSegmentCount);
    // The meter's width: 11.6 × the font size, clamped to 196…276.
    static double width(double bodyFont);
    static double segmentWidth(double bodyFont, int segmentCount = kSegmentCount);
    // 0.072 × the font size, clamped to 2.2…3.6.
    static double segmentHeight(double bodyFont);
};
