// Timing helpers of the thread benchmarks (qkthreads, qkown).
#ifndef QKTIMING_H
#define QKTIMING_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace qktiming {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace qktiming

#endif
