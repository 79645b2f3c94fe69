/*
 * Derives the sizes of a row from one base text size by fixed ratios with lower limits, so parts
 * stop shrinking at their own floors.
 */
#include "transcript/bubble_metrics.h"

#include <algorithm>
#include <cmath>

#include "model/channel.h"

BubbleMetrics BubbleMetrics::forBaseSize(double s) {
    BubbleMetrics metrics;
    metrics.baseSize = s;
    metrics.avatarDiameter = std::max(s * 32.0 / 14.0, 22.0);
    metrics.glyphSize = std::max(metrics.avatarDiameter * 19.0 / 40.0, 12.0);
    metrics.senderSize = std::max(s * 13.0 / 14.0, 11.0);
    metrics.metaSize = std::max(s * 11.0 / 14.0, 9.0);
    // Starts from the floored metaSize: s = 14 gives 11, then 10; s = 7 gives 9, then 9 again.
    metrics.badgeSymbolSize = std::max(metrics.metaSize - 1.0, 9.0);
    metrics.rowSpacing = std::max(s * 12.0 / 14.0, 8.0);
    return metrics;
}

double BubbleMetrics::baseSizeFor(const std::optional<Channel>& channel, double viewFontSize) {
    if (channel && channel->fontSize && std::isfinite(*channel->fontSize) &&
        *channel->fontSize > 0) {
        return *channel->fontSize;
    }
    return viewFontSize;
}
