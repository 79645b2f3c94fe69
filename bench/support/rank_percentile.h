#pragma once

#include <vector>

// The p-th quantile (0…1) of `values` by nearest rank: always one of the measured values, never
// a blend of two; 0 when empty.
double rankPercentile(std::vector<double> values, double p);
