// The process's own memory figures from /proc/self/status (Linux), for the benchmarks.
#pragma once

#include <fstream>
#include <string>

namespace tw::bench {

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when it is not there.
inline long statusKB(const char *field) {
    std::ifstream in("/proc/self/status");
    const std::string name(field);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(name.size()));
    return -1;
}

// Resets the peak resident size (VmHWM) to the current one (Linux 4.0 and later).
inline void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace tw::bench
