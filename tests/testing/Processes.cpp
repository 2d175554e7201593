#include "testing/Processes.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tw::testing {

namespace {

std::string readAll(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
