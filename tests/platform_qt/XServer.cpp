#include "XServer.h"

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace tw::testing {

XServer::XServer() {
    start("Xvfb", {"-screen", "0", "1280x1024x24"});
}

XServer::XServer(TwoMonitors) {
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
    Virtual 2560 1024
  EndSubSection
EndSection
)";
    start("Xorg", {"-config", (m_config / "xorg.conf").string(), "-logfile", (m_config / "Xorg.log").string(),
                   "-novtswitch", "-sharevts"});
    if (!ok())
        return;
    const bool placed =
        run("xrandr", {"--addmode", "DUMMY1", "1280x1024"}) &&
        run("xrandr", {"--output", "DUMMY0", "--mode", "1280x1024", "--pos", "0x0", "--primary", "--output",
                       "DUMMY1", "--mode", "1280x1024", "--pos", "1280x0"});
    if (!placed) {
        m_error = "xrandr could not place the two monitors";
        m_display.clear();
    }
}

void XServer::start(const std::string &program, std::vector<std::string> arguments) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::string out;
        bool exited = false;
    };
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
    bool ready = shared->cv.wait_for(lock, std::chrono::seconds(30), [&] {
        return shared->exited || shared->out.find('\n') != std::string::npos;
    });
    if (!ready || shared->exited) {
        m_error = program + " did not come up";
        return;
    }
    m_display = ":" + shared->out.substr(0, shared->out.find('\n'));
}

XServer::~XServer() {
    if (m_server) {
        m_server->terminate();
        if (!m_server->wait(std::chrono::seconds(10)))
            m_server->kill();
    }
    if (!m_config.empty())
        std::filesystem::remove_all(m_config);
}

void XServer::kill() {
    if (!m_server)
        return;
    m_server->kill();
    m_server->wait(std::chrono::seconds(30));
    m_server.reset();
}

Environment XServer::environment() const {
    auto env = CommandEnvironment::current();
    env["DISPLAY"] = m_display;
    return env;
}

std::optional<std::string> XServer::run(const std::string &program,
                                        const std::vector<std::string> &args) const {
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
    if (!status || !status->success())
        return std::nullopt;
    std::lock_guard lock(*mutex);
    return *out;
}

} // namespace tw::testing
