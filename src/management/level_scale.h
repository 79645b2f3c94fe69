#pragma once

#include <QString>

// The dBFS scale of the noise-gate bar: where a linear level or threshold sits on it, which
// threshold a pointer position sets, and the colour zone of the threshold marker. The
// channel editor uses editorScale(): −60 to 0 dBFS, thresholds from 0.001 to 0.05.
struct LevelScale {
    enum class Zone { green, yellow, orange, red };

    // The gradient's stops on the scale, as fractions of the width.
    static constexpr double kGreenEnd = 0.68;
    static constexpr double kYellowStop = 0.82;
    static constexpr double kOrangeStop = 0.92;

    double minDisplayDbFS = -60;
    double maxDisplayDbFS = 0;
    double minThreshold = 0.001;
    double maxThreshold = 0.05;

    static LevelScale editorScale() { return {}; }

    // 20·log10(v) with v floored at 0.000001, and never below the left end.
    double dbFS(double linear) const;
    // The place of `linear` on the scale: 0 at the left end, 1 at the right end.
    double fraction(double linear) const;
    // fraction() times the drawing width; a width under 1 counts as 1.
    double x(double linear, double width) const;
    // The threshold a pointer at `x` of a `width`-wide bar sets: the position's level,
    // kept within [minThreshold, maxThreshold]. Positions outside the bar count as its ends.
    double thresholdAt(double x, double width) const;
    // Green up to kGreenEnd, yellow to kYellowStop, orange to kOrangeStop, then red.
    Zone markerZone(double threshold) const;

    // The threshold as the bar labels it ("0.012").
    static QString thresholdText(double threshold);
};
