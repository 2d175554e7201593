/*
 * Runs a child process as a DataChannel. loginShellInvocation wraps a command so that it runs
 * under the user's login shell, and launch() starts the process with callbacks that reach the
 * shared Inner only through a weak pointer. Standard output goes through Inner::output(), which
 * holds it in `pending` until start() installs the handlers; standard error is kept as a bounded
 * head and tail. processExited() records the status, reports the end of output and logs a failed
 * exit. Shutdown runs once: it asks the process to end within a grace and may keep Inner alive
 * through a self-reference until the exit callback releases it.
 */
#include "jsonrpc/ProcessChannel.h"

#include "support/Logger.h"
#include "support/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace tw::jsonrpc {

namespace {

constexpr std::size_t kStderrKept = 4096;

// A variable that is set but empty counts as unset.
std::string environmentOr(const char *name, const std::string &fallback) {
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

const passwd *account() {
    return ::getpwuid(::getuid());
}

} // namespace

ProcessParameters loginShellInvocation(const ProcessParameters &parameters) {
    const auto *user = account();
    std::string shell =
        environmentOr("SHELL", user && user->pw_shell && *user->pw_shell ? user->pw_shell : "");
    if (shell.empty())
        shell = "/bin/bash";

    // The executable and its arguments are joined with single spaces into the one string the shell
    // runs with -c.
    std::string command = parameters.executable;
    for (const auto &argument : parameters.arguments)
        command += " " + argument;

    // A minimal environment, in which entries from `parameters` replace any of the same name.
    Environment environment = {
        {"TERM", "xterm-256color"},
        {"HOME", paths::home().string()},
        {"PATH", environmentOr("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")},
    };
    if (parameters.environment)
        for (const auto &[name, value] : *parameters.environment)
            environment[name] = value;

    // The shell runs as an interactive login shell (-i, -l) and executes the command (-c).
    return ProcessParameters{shell, {"-ilc", command}, environment, parameters.workingDirectory};
}

struct ProcessChannel::Inner {
    std::optional<Process> process;
    std::function<void()> onTerminationOnReaderThread;

    std::mutex deliverMutex; // keeps chunks in order across start()
    DataHandler onData;
    EndHandler onEnd;
    bool started = false;
    bool ended = false;
    // Output that arrives before start() is kept here and handed to onData by start().
    std::string pending;

    mutable std::mutex stderrMutex;
    std::string stderrHead;
    std::string stderrTail;
    std::optional<ExitStatus> exitStatus; // under stderrMutex

    std::once_flag shutdownOnce;
    // The channel itself from its shutdown until the process has ended, so that the process is
    // not killed before its grace when the channel is let go. A lock of its own: the end of the
    // output may let go of the channel's last owner, whose shutdown then runs on this thread.
    std::mutex keepMutex;
    bool exited = false;
    std::shared_ptr<Inner> keepUntilExit;

    void output(std::string_view piece) {
        std::lock_guard lock(deliverMutex);
        if (started)
            onData(piece);
        else
            pending.append(piece);
    }

    void errorOutput(std::string_view piece) {
        std::lock_guard lock(stderrMutex);
        // The head keeps the first 4096 bytes, while the tail grows to 8192 and is then cut back
        // to its last 4096, so cutting happens at most once per 4096 bytes appended.
        if (stderrHead.size() < kStderrKept)
            stderrHead.append(piece.substr(0, kStderrKept - stderrHead.size()));
        stderrTail.append(piece);
        if (stderrTail.size() > 2 * kStderrKept)
            stderrTail.erase(0, stderrTail.size() - kStderrKept);
    }

    void processExited(ExitStatus status) {
        {
            // Known before the end of the output is told, so whoever learns of the end can say why.
            std::lock_guard lock(stderrMutex);
            exitStatus = status;
        }
        // The self-reference is moved out under keepMutex and released only when this function
        // returns, outside every lock.
        std::shared_ptr<Inner> kept; // let go when this returns
        {
            std::lock_guard lock(keepMutex);
            exited = true;
            kept = std::move(keepUntilExit);
        }
        {
            std::lock_guard lock(deliverMutex);
            ended = true;
            // Before start(), `ended` makes start() call onEnd itself.
            if (started)
                onEnd();
        }
        if (!status.success()) {
            std::string tail;
            {
                std::lock_guard lock(stderrMutex);
                // The tail can hold up to 8192 bytes; only its last 4096 are logged.
                tail = stderrTail.size() > kStderrKept ? stderrTail.substr(stderrTail.size() - kStderrKept)
                                                       : stderrTail;
            }
            TW_INFO("process exited with status " + std::to_string(status.shellStatus()) +
                    (tail.empty() ? "" : "; its last error output: " + tail));
        }
        if (onTerminationOnReaderThread)
            onTerminationOnReaderThread();
    }
};

Result<std::shared_ptr<ProcessChannel>, ProcessError>
ProcessChannel::launch(const ProcessParameters &parameters,
                       std::function<void()> onTerminationOnReaderThread) {
    auto inner = std::make_shared<Inner>();
    inner->onTerminationOnReaderThread = std::move(onTerminationOnReaderThread);
    // The callbacks hold only this weak pointer, so they do not keep Inner alive, and do nothing
    // once every owner has let go.
    std::weak_ptr<Inner> weak = inner;

    ProcessOptions options;
    options.program = parameters.executable;
    options.arguments = parameters.arguments;
    options.environment = parameters.environment;
    options.workingDirectory = parameters.workingDirectory;
    options.stdinMode = StdinMode::pipe;
    options.readerName = "tw-lsp-reader";
    options.onStdout = [weak](std::string_view piece) {
        if (auto self = weak.lock())
            self->output(piece);
    };
    // Drained so the child never blocks on a full pipe.
    options.onStderr = [weak](std::string_view piece) {
        if (auto self = weak.lock())
            self->errorOutput(piece);
    };
    options.onExit = [weak](ExitStatus status) {
        if (auto self = weak.lock())
            self->processExited(status);
    };
    // The callbacks may fire as soon as the process starts; they find `process` empty until it is
    // stored, which they never touch.
    auto process = Process::start(std::move(options));
    if (!process)
        return fail(process.error());
    inner->process.emplace(std::move(*process));
    return std::shared_ptr<ProcessChannel>(new ProcessChannel(std::move(inner)));
}

ProcessChannel::ProcessChannel(std::shared_ptr<Inner> inner) : m_inner(std::move(inner)) {}

ProcessChannel::~ProcessChannel() {
    shutdown();
}

void ProcessChannel::start(DataHandler onData, EndHandler onEnd) {
    std::lock_guard lock(m_inner->deliverMutex);
    m_inner->onData = std::move(onData);
    m_inner->onEnd = std::move(onEnd);
    m_inner->started = true;
    // The held output is flushed under the same mutex as output(), so a chunk arriving meanwhile
    // waits and is delivered after it.
    if (!m_inner->pending.empty()) {
        m_inner->onData(m_inner->pending);
        m_inner->pending.clear();
    }
    // An end that came before start() is reported here, after the held output.
    if (m_inner->ended)
        m_inner->onEnd();
}

Result<void, std::string> ProcessChannel::write(std::string_view bytes) {
    auto written = m_inner->process->write(bytes);
    if (!written)
        return fail(written.error().message());
    return {};
}

void ProcessChannel::closeInput() {
    m_inner->process->closeStdin();
}

void ProcessChannel::shutdown(std::chrono::milliseconds grace) {
    end(grace, {}, nullptr);
}

void ProcessChannel::shutdown(std::chrono::milliseconds grace, std::function<void()> farewell,
                              ThreadGroup &farewells) {
    end(grace, std::move(farewell), &farewells);
}

void ProcessChannel::end(std::chrono::milliseconds grace, std::function<void()> farewell,
                         ThreadGroup *farewells) {
    // Only the first call acts; later ones, including the destructor's, return at once.
    std::call_once(m_inner->shutdownOnce, [&] {
        auto &process = *m_inner->process;
        if (process.finished())
            return;
        // Whoever lets go of the channel never waits, and no child outlives its grace: the reading
        // thread ends it, and lets go of the channel once it has exited.
        {
            std::lock_guard lock(m_inner->keepMutex);
            // Once the exit has been processed, nothing would release a self-reference, so none is
            // taken.
            if (!m_inner->exited)
                m_inner->keepUntilExit = m_inner;
        }
        process.endWithin(grace, 2 * grace);
        // Without a farewell, stdin closes at once. With one, the farewell runs on a thread of
        // `farewells` and stdin closes only after it, and the lambda's copy of m_inner keeps the
        // process alive for it.
        if (!farewell) {
            process.closeStdin();
            return;
        }
        farewells->start([inner = m_inner, farewell = std::move(farewell)] {
            farewell();
            inner->process->closeStdin();
        });
    });
}

void ProcessChannel::terminate() {
    m_inner->process->terminate();
}

void ProcessChannel::kill() {
    m_inner->process->kill();
}

pid_t ProcessChannel::pid() const {
    return m_inner->process->pid();
}

bool ProcessChannel::finished() const {
    return m_inner->process->finished();
}

std::string ProcessChannel::stderrTail() const {
    std::lock_guard lock(m_inner->stderrMutex);
    return m_inner->stderrTail;
}

std::string ProcessChannel::stderrHead() const {
    std::lock_guard lock(m_inner->stderrMutex);
    return m_inner->stderrHead;
}

std::optional<ExitStatus> ProcessChannel::waitForExit(std::chrono::milliseconds timeout) const {
    // A negative timeout is clamped to zero.
    return m_inner->process->wait(std::max(timeout, std::chrono::milliseconds::zero()));
}

std::optional<ExitStatus> ProcessChannel::exitStatus() const {
    std::lock_guard lock(m_inner->stderrMutex);
    return m_inner->exitStatus;
}

} // namespace tw::jsonrpc
