// A private X server for one test: Xvfb on a free display (it picks the number itself), and
// xdotool/setxkbmap run against it. The server ends with the object.
#pragma once

#include "support/Process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tw::testing {

class XServer {
public:
    // Starts Xvfb and waits until it takes connections. Check ok() (and error()) before use.
    XServer();
    // Two monitors side by side, 1280x1024 each, the primary on the left: the X server with the dummy
    // video driver, its two outputs placed with xrandr.
    struct TwoMonitors {};
    explicit XServer(TwoMonitors);
    // Monitors of any size at any place (outputs DUMMY0, DUMMY1... in this order), one of them the
    // primary: the dummy video driver with a virtual screen that holds them all.
    struct Monitor {
        int width, height, x, y;
        bool primary = false;
    };
    explicit XServer(const std::vector<Monitor> &monitors);
    ~XServer();
    bool ok() const { return !m_display.empty(); }
    const std::string &error() const { return m_error; }
    // ":<n>"
    const std::string &display() const { return m_display; }
    // The environment of this process with DISPLAY pointing at this server.
    Environment environment() const;
    // Runs a program (xdotool, setxkbmap...) against this server; returns its standard output, or
    // nothing when it failed.
    std::optional<std::string> run(const std::string &program, const std::vector<std::string> &args) const;
    // Gives an output of the dummy driver a mode of that size (made when the server has none such).
    bool setMode(const std::string &output, int width, int height) const;
    // Kills the server (SIGKILL) and waits until it is gone, as when a display dies under its clients.
    void kill();

private:
    void start(const std::string &program, std::vector<std::string> arguments);
    std::unique_ptr<Process> m_server;
    std::filesystem::path m_config;
    std::string m_display;
    std::string m_error;
};

} // namespace tw::testing
