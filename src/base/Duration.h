// The program's units of time: a Duration (nanoseconds) and a point on the steady clock. Apart from
// Scheduler.h so that what only names a time (an effect's debounce interval) does not take in the
// run loop with it.
#pragma once

#include <chrono>

namespace tw {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Seconds (as the settings and the feature rules write them) to a Duration.
constexpr Duration seconds(double s) {
    return Duration(static_cast<long long>(s * 1e9));
}

} // namespace tw
