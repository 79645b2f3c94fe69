/*
 * Sorts a copy of the values and picks one element by rank.
 */
#include "rank_percentile.h"

#include <algorithm>
#include <cstddef>

double rankPercentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For four values and p 0.5, 0.5 * 3 + 0.5 gives index 2; floorRankPercentile() gives index 1.
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

double floorRankPercentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}
