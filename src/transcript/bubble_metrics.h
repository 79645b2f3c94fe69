#pragma once

#include <optional>

struct Channel;

// The sizes of one message row, all in points, derived from one base text size s: the
// message channel's own font size when it has a usable one, else the window's.
struct BubbleMetrics {
    double baseSize = 14;
    double avatarDiameter = 32;   // max(s × 32/14, 22)
    double glyphSize = 15.2;      // max(avatar × 19/40, 12)
    double senderSize = 13;       // max(s × 13/14, 11)
    double metaSize = 11;         // max(s × 11/14, 9)
    double badgeSymbolSize = 10;  // max(meta − 1, 9)
    double rowSpacing = 12;       // max(s × 12/14, 8)

    static BubbleMetrics forBaseSize(double s);
    // The channel's font size when it is finite and above 0 (a stored NaN, infinity, 0 or a
    // negative size counts as absent), else `viewFontSize`.
    static double baseSizeFor(const std::optional<Channel>& channel, double viewFontSize);

    friend bool operator==(const BubbleMetrics&, const BubbleMetrics&) = default;
};
