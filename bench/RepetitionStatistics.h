// The smallest and largest repetition, as statistics beside Google
// Benchmark's mean, median and spread.
#pragma once

#include <algorithm>
#include <vector>

inline double Min(const std::vector<double>& AValues) { return *std::min_element(AValues.begin(), AValues.end()); }
inline double Max(const std::vector<double>& AValues) { return *std::max_element(AValues.begin(), AValues.end()); }
