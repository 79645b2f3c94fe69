#pragma once

#include <vector>

// The p-th quantile (0…1) of `values` by nearest rank: always one of the measured values, never
// a blend of two; 0 when empty.
double rankPercentile(std::vector<double> values, double p);

// The p-th quantile (0…1) of `values` at the rank p·(n−1) rounded down: one of the measured
// values, the lower where p falls between two; 0 when empty.
double floorRankPercentile(std::vector<double> values, double p);
