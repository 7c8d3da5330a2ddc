#pragma once

// Timing for the tests that a piece of work grows in linear time: the CPU time of this process
// (what other load on the machine adds is not counted), and of several interleaved rounds the
// fastest, compared between a large input and a small one of the same run.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

namespace kvo::test {

inline std::chrono::nanoseconds cpu_now() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The fastest CPU time of each of `work` over `rounds` rounds that call each once, in turn.
inline std::vector<std::chrono::nanoseconds> fastest_cpu_times(const std::vector<std::function<void()>>& work,
                                                               int rounds = 3) {
    std::vector<std::chrono::nanoseconds> fastest(work.size(), std::chrono::nanoseconds::max());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < work.size(); ++i) {
            const auto start = cpu_now();
            work[i]();
            fastest[i] = std::min(fastest[i], cpu_now() - start);
        }
    return fastest;
}

// Ten times the input in linear time takes about ten times as long; in quadratic time about a
// hundred. Between them, far from both: what a linear test allows.
inline constexpr int LINEAR_RATIO_LIMIT = 30;

} // namespace kvo::test
