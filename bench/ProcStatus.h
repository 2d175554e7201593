// A process's memory figures from /proc/<pid>/status and its threads' CPU from their schedstat
// (Linux), for the benchmarks: their own and an application's or a peer's they run.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <map>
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

// Calls `each` with the /proc folder and the id of every live thread of `pid`; false when the
// process is gone.
template <typename Each> bool forEachThread(pid_t pid, Each each) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return false;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            each(tasks + "/" + entry->d_name, std::string(entry->d_name));
    }
    closedir(dir);
    return true;
}

// CPU time of every thread of `pid` so far, in nanoseconds (the scheduler's own accounting). A
// thread that has ended since an earlier call still counts with what it had then: the application's
// pool threads end after a while idle, and their time must not drop out of a difference.
inline long long cpuNs(pid_t pid) {
    static std::map<pid_t, std::map<std::string, long long>> seen;
    static std::map<pid_t, long long> ended;
    std::map<std::string, long long> now;
    const bool alive = forEachThread(pid, [&](const std::string &folder, const std::string &tid) {
        std::ifstream in(folder + "/schedstat");
        long long onCpu = 0;
        if (in >> onCpu)
            now[tid] = onCpu;
    });
    if (!alive)
        return 0;
    for (const auto &[tid, last] : seen[pid])
        if (!now.contains(tid))
            ended[pid] += last;
    long long total = ended[pid];
    for (const auto &[tid, onCpu] : now)
        total += onCpu;
    seen[pid] = std::move(now);
    return total;
}

// CPU time of every live thread of `pid` so far, in nanoseconds, summed by thread name.
inline std::map<std::string, long long> cpuNsByThread(pid_t pid) {
    std::map<std::string, long long> out;
    forEachThread(pid, [&](const std::string &folder, const std::string &) {
        std::ifstream comm(folder + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream in(folder + "/schedstat");
        long long onCpu = 0;
        if (in >> onCpu)
            out[name] += onCpu;
    });
    return out;
}

// CPU time of the main thread of `pid` (the thread that runs the windows) so far, in nanoseconds.
inline long long mainThreadCpuNs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long long onCpu = 0;
    in >> onCpu;
    return onCpu;
}

// How often the threads of `pid` went to sleep by themselves so far (voluntary context switches):
// each is a wake-up later, a count the machine's load leaves alone. Every live thread's, and the
// main thread's.
struct WakeUps {
    long long all = 0, main = 0;
};
inline WakeUps wakeUps(pid_t pid) {
    WakeUps out;
    forEachThread(pid, [&](const std::string &folder, const std::string &tid) {
        const long n = statusFieldKB(folder + "/status", "voluntary_ctxt_switches:");
        out.all += std::max(0L, n);
        if (std::to_string(pid) == tid)
            out.main = std::max(0L, n);
    });
    return out;
}

} // namespace tw::bench
