// Timing helpers of the benchmarks that print their own times and ratios.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The middle value of the runs (the upper one of an even count).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench
