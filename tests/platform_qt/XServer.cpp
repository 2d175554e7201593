#include "XServer.h"

#include <condition_variable>
#include <mutex>

namespace tw::testing {

XServer::XServer() {
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::string out;
        bool exited = false;
    };
    auto shared = std::make_shared<Shared>();
    ProcessOptions options;
    options.program = "Xvfb";
    // -displayfd 1: the server writes its display number to standard output once it is ready.
    options.arguments = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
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
        m_error = "Xvfb cannot be started: " + started.error().message;
        return;
    }
    m_server = std::make_unique<Process>(std::move(*started));
    std::unique_lock lock(shared->mutex);
    bool ready = shared->cv.wait_for(lock, std::chrono::seconds(30), [&] {
        return shared->exited || shared->out.find('\n') != std::string::npos;
    });
    if (!ready || shared->exited) {
        m_error = "Xvfb did not come up";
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
