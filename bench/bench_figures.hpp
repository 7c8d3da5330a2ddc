// What the benchmarks share: medians of their rounds and the verdict printed beside each target.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

namespace kvo::bench {

// The median of a benchmark's rounds. No rounds is a failed measurement, never 0: it reads as NaN,
// which meets no target.
inline double median(std::vector<double> values) {
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline const char* verdict(bool met) { return met ? "met" : "MISSED"; }

} // namespace kvo::bench
