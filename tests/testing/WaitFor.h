// The tests' one wait on a condition that no event announces (a child process gone, a file written by
// another process): looks at it over and over until it holds or a generous timeout passes. A wait on
// Qt's events uses QTest::qWaitFor instead, which runs the event loop between looks.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/types.h>
#include <thread>

namespace tw::testing {

inline bool waitFor(const std::function<bool()> &condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool processAlive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

} // namespace tw::testing
