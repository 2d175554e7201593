/*
 * Starts a private X server for a test. It runs either Xvfb with one screen, or Xorg with the
 * dummy video driver, a generated config and outputs placed with xrandr. start() blocks until the
 * server writes its display number. On any failure m_error is set and m_display stays empty, so
 * ok() is false. run() launches helpers against this display, and the destructor ends the server
 * and removes the config folder.
 */
#include "XServer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace tw::testing {

XServer::XServer() {
    start("Xvfb", {"-screen", "0", "1280x1024x24"});
}

XServer::XServer(TwoMonitors)
    : XServer(std::vector<Monitor>{{1280, 1024, 0, 0, true}, {1280, 1024, 1280, 0, false}}) {}

XServer::XServer(const std::vector<Monitor> &monitors) {
    // The virtual screen must reach the far edge of every monitor. For two 1280x1024 monitors side
    // by side, width = max(1280, 1280+1280) = 2560 and height = 1024, then raised to 2048 below.
    int width = 0, height = 0;
    for (const Monitor &m : monitors) {
        width = std::max(width, m.x + m.width);
        height = std::max(height, m.y + m.height);
    }
    // Room for any monitor turned or given a larger resolution while the test runs.
    width = std::max(width, 2560);
    height = std::max(height, 2048);
    // Named by process id and object address, so two servers never share a config folder or log.
    m_config =
        std::filesystem::temp_directory_path() / ("tw-xorg-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(m_config);
    std::ofstream(m_config / "xorg.conf") << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual )" << width << " " << height << R"(
  EndSubSection
EndSection
)";
    start("Xorg", {"-config", (m_config / "xorg.conf").string(), "-logfile", (m_config / "Xorg.log").string(),
                   "-novtswitch", "-sharevts"});
    if (!ok())
        return;
    std::vector<std::string> place;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Monitor &m = monitors[i];
        const std::string output = "DUMMY" + std::to_string(i);
        const std::string mode = std::to_string(m.width) + "x" + std::to_string(m.height);
        // The first output starts with the server's modes; the others are given theirs.
        if (!setMode(output, m.width, m.height)) {
            m_error = "xrandr could not give " + output + " the mode " + mode;
            m_display.clear();
            return;
        }
        // All outputs are placed in one xrandr call, each with its own position, e.g. --output
        // DUMMY1 --mode 1280x1024 --pos 1280x0.
        place.insert(place.end(), {"--output", output, "--mode", mode, "--pos",
                                   std::to_string(m.x) + "x" + std::to_string(m.y)});
        if (m.primary)
            place.push_back("--primary");
    }
    // A failed placement also clears m_display, so ok() turns false, though the server process
    // lives until the destructor.
    if (!run("xrandr", place)) {
        m_error = "xrandr could not place the monitors";
        m_display.clear();
    }
}

bool XServer::setMode(const std::string &output, int width, int height) const {
    const std::string mode = std::to_string(width) + "x" + std::to_string(height);
    // A mode the server lacks is made from the usual timings (60 Hz, blanking as cvt's reduced one).
    if (run("xrandr", {"--addmode", output, mode}))
        return true;
    // The totals add reduced-blanking margins, and the clock in MHz is totals times 60 Hz. For
    // 1280x1024: 1440 * 1054 * 60 / 1e6 = 91.0656.
    const int hTotal = width + 160, vTotal = height + 30;
    const double clock = hTotal * vTotal * 60 / 1e6;
    // The result of --newmode is not checked; only the --addmode after it decides the answer.
    run("xrandr", {"--newmode", mode, std::to_string(clock), std::to_string(width),
                   std::to_string(width + 48), std::to_string(width + 80), std::to_string(hTotal),
                   std::to_string(height), std::to_string(height + 3), std::to_string(height + 10),
                   std::to_string(vTotal), "+hsync", "-vsync"});
    return run("xrandr", {"--addmode", output, mode}).has_value();
}

void XServer::start(const std::string &program, std::vector<std::string> arguments) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::string out;
        bool exited = false;
    };
    // Held by shared pointer because the Process keeps the callbacks, which may run on another
    // thread, after this call returns.
    auto shared = std::make_shared<Shared>();
    ProcessOptions options;
    options.program = program;
    // -displayfd 1: the server writes its display number to standard output once it is ready.
    options.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-noreset"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.onStdout = [shared](std::string_view piece) {
        std::lock_guard lock(shared->mutex);
        shared->out.append(piece);
        shared->cv.notify_all();
    };
    options.onExit = [shared](ExitStatus) {
        std::lock_guard lock(shared->mutex);
        shared->exited = true;
        shared->cv.notify_all();
    };
    auto started = Process::start(std::move(options));
    if (!started) {
        m_error = program + " cannot be started: " + started.error().message;
        return;
    }
    m_server = std::make_unique<Process>(std::move(*started));
    std::unique_lock lock(shared->mutex);
    // Waits at most 30 s for the first full line or for the server to exit, whichever comes first.
    bool ready = shared->cv.wait_for(lock, std::chrono::seconds(30), [&] {
        return shared->exited || shared->out.find('\n') != std::string::npos;
    });
    if (!ready || shared->exited) {
        m_error = program + " did not come up";
        return;
    }
    // Keeps the text before the first line feed, so output "7\n" gives ":7".
    m_display = ":" + shared->out.substr(0, shared->out.find('\n'));
}

XServer::~XServer() {
    // Asks the server to end, and kills it only if it is still there after 10 s.
    if (m_server) {
        m_server->terminate();
        if (!m_server->wait(std::chrono::seconds(10)))
            m_server->kill();
    }
    // Only the Xorg constructor sets m_config; the Xvfb one leaves it empty.
    if (!m_config.empty())
        std::filesystem::remove_all(m_config);
}

void XServer::kill() {
    if (!m_server)
        return;
    m_server->kill();
    m_server->wait(std::chrono::seconds(30));
    // Dropping the process makes the destructor skip it. m_display is kept, so clients still point
    // at the dead display.
    m_server.reset();
}

Environment XServer::environment() const {
    auto env = CommandEnvironment::current();
    env["DISPLAY"] = m_display;
    return env;
}

std::optional<std::string> XServer::run(const std::string &program,
                                        const std::vector<std::string> &args) const {
    // The text and its lock are shared with the callback, so the result is read under the same
    // mutex that guards appends.
    auto out = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    ProcessOptions options;
    options.program = program;
    options.arguments = args;
    options.environment = environment();
    options.onStdout = [out, mutex](std::string_view piece) {
        std::lock_guard lock(*mutex);
        out->append(piece);
    };
    auto process = Process::start(std::move(options));
    if (!process)
        return std::nullopt;
    auto status = process->wait(std::chrono::seconds(30));
    // A start failure, no exit within 30 s, or a failing status all give nothing, so callers can
    // use the result as a success flag.
    if (!status || !status->success())
        return std::nullopt;
    std::lock_guard lock(*mutex);
    return *out;
}

} // namespace tw::testing
