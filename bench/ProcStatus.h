// A process's memory figures from /proc/<pid>/status (Linux), for the benchmarks: their own and an
// application's they run.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tw::bench {

// A field of the status file `status` in kB ("VmRSS:", "VmHWM:"); -1 when it is not there.
inline long statusFieldKB(const std::string &status, const char *field) {
    std::ifstream in(status);
    const std::string name(field);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(name.size()));
    return -1;
}

// The field of process `pid`, or of this process.
inline long statusKB(pid_t pid, const char *field) {
    return statusFieldKB("/proc/" + std::to_string(pid) + "/status", field);
}
inline long statusKB(const char *field) {
    return statusFieldKB("/proc/self/status", field);
}

// Resets the peak resident size (VmHWM) of process `pid`, or of this process, to its current one
// (Linux 4.0 and later).
inline void resetPeakRss(const std::string &pid = "self") {
    std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}
inline void resetPeakRss(pid_t pid) {
    resetPeakRss(std::to_string(pid));
}

} // namespace tw::bench
