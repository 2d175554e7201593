#include "testing/Processes.h"

#include <cctype>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace tw::testing {

namespace {

// What a file of /proc holds, or less: a process that ends while it is read fails the read (ESRCH),
// which counts as having read nothing more.
std::string readAll(const std::filesystem::path &file) {
    std::string out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The state letter of /proc/<pid>/stat, after the command name in parentheses.
char stateOf(const std::filesystem::path &dir) {
    const std::string stat = readAll(dir / "stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

} // namespace

std::vector<ProcessEntry> runningProcesses() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front())))
            continue;
        std::string line = readAll(entry.path() / "cmdline");
        if (line.empty() || stateOf(entry.path()) == 'Z')
            continue;
        if (line.back() == '\0')
            line.pop_back();
        for (char &ch : line)
            if (ch == '\0')
                ch = ' ';
        out.push_back({static_cast<pid_t>(std::stol(name)), std::move(line)});
    }
    return out;
}

std::vector<pid_t> processesWith(std::string_view needle) {
    std::vector<pid_t> out;
    for (const auto &p : runningProcesses())
        if (p.commandLine.find(needle) != std::string::npos)
            out.push_back(p.pid);
    return out;
}

} // namespace tw::testing
