// A perf recording of a process that runs only while told to, for the benches that drive the real
// application: only what is measured is in it.
#pragma once

#include "support/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

namespace tw::bench {

// A perf recording that runs only while told to (its control FIFO), so that it holds the measured
// keys and nothing between them (the other editor's turn, the focus moving between the two).
class PerfRecorder {
public:
    PerfRecorder(const std::string &output, pid_t pid) : m_control(output + ".ctl") {
        ::unlink(m_control.c_str());
        if (::mkfifo(m_control.c_str(), 0600) != 0)
            return;
        tw::ProcessOptions p;
        p.program = "perf";
        // Stacks through DWARF (the build keeps no frame pointers); disabled until enabled.
        p.arguments = {"record",
                       "-F",
                       "4000",
                       "--call-graph",
                       "dwarf,32768",
                       "-D",
                       "-1",
                       "--control",
                       "fifo:" + m_control,
                       "-o",
                       output,
                       "-p",
                       std::to_string(pid)};
        p.onStdout = p.onStderr = [](std::string_view) {};
        if (auto started = tw::Process::start(std::move(p)))
            m_perf.emplace(std::move(*started));
        // Opened for writing once perf has opened it for reading (a FIFO without a reader refuses).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_perf && m_fd < 0 && std::chrono::steady_clock::now() < deadline) {
            m_fd = ::open(m_control.c_str(), O_WRONLY | O_NONBLOCK);
            if (m_fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~PerfRecorder() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_perf) {
            ::kill(m_perf->pid(), SIGINT);
            (void)m_perf->wait(std::chrono::seconds(60));
        }
        ::unlink(m_control.c_str());
    }
    void enable(bool on) {
        if (m_fd < 0)
            return;
        const std::string command = on ? "enable\n" : "disable\n";
        (void)!::write(m_fd, command.data(), command.size());
    }

private:
    std::string m_control;
    std::optional<tw::Process> m_perf;
    int m_fd = -1;
};

} // namespace tw::bench
