// Starts a child program directly (no shell) with pipes, and streams its output to callbacks.
// The building block under Shell, the download engine and the language-server channel.
#pragma once

#include "base/Result.h"
#include "base/ThreadName.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace tw {

using Environment = std::map<std::string, std::string>;

// The environment every command of this process runs in unless its caller passes another: a copy
// of this process's environment taken on first use, with PATH rebuilt at each call as
// "/opt/homebrew/bin:/usr/local/bin" in front of the process's own PATH. The prefix stands there
// once however often this is called, and never leaves an empty element (an empty element would
// mean "the current folder"). Any thread.
class CommandEnvironment {
public:
    static constexpr std::string_view kPathPrefix = "/opt/homebrew/bin:/usr/local/bin:";
    static Environment current();
    // The PATH value current() gives, from this process's PATH as it is now (null when unset).
    static std::string searchPath(const char *processPath);
};

// How a child ended.
struct ExitStatus {
    bool signaled = false; // true: killed by signal `code`; false: exited with status `code`
    int code = 0;
    bool success() const { return !signaled && code == 0; }
    // The status a shell would report: the exit status, or 128 + the signal number.
    int shellStatus() const { return signaled ? 128 + code : code; }
    bool operator==(const ExitStatus &) const = default;
};

// A program that could not be started. `status` follows the shell's convention: 127 when the
// program (or the working folder) is not found, 126 when it is found but cannot be executed.
struct ProcessError {
    int status = 127;
    std::string message;
};

enum class StdinMode {
    nullDevice, // the child reads end-of-file at once
    inherit,    // the child shares this process's standard input
    pipe        // the caller writes with Process::write and ends it with closeStdin
};

struct ProcessOptions {
    // A path (anything holding "/") is used as it is. A bare name is looked up with
    // "/usr/bin/which" in the environment the child will get (a PATH search of that environment
    // when /usr/bin/which is missing); a name that is not found fails with status 127. A bare name
    // is never run from the current folder.
    std::string program;
    std::vector<std::string> arguments; // not including the program itself
    // The child's whole environment; CommandEnvironment::current() when absent.
    std::optional<Environment> environment;
    // The child's working folder; this process's current folder when empty.
    std::filesystem::path workingDirectory;
    StdinMode stdinMode = StdinMode::nullDevice;
    // The child is killed (SIGKILL) when this process ends, however it ends, SIGKILL included; the
    // signal stays with a program the child execs (a login shell that execs its command). Off only
    // for programs that start something meant to outlive us (a browser opened for the user).
    bool dieWithParent = true;
    // The name of the thread that reads the child's output and runs the callbacks.
    ThreadName readerName = "tw-proc-reader";

    // Callbacks, all called on the process's own reader thread, one at a time, never at once:
    // - onStdout / onStderr get each piece of bytes as it is read (not split into lines, not
    //   decoded; a piece may end inside a UTF-8 sequence). Pieces of one pipe come in order. When
    //   a callback is empty, that output is read and dropped.
    // - onExit is called exactly once, after the last output piece of either pipe, when the child
    //   has exited (output written by grandchildren that outlive it is not waited for).
    // The views passed are valid only during the call. A callback may call any member of its
    // Process, including destroying it (see ~Process).
    std::function<void(std::string_view)> onStdout;
    std::function<void(std::string_view)> onStderr;
    std::function<void(ExitStatus)> onExit;
};

// One running child. Move-only. Children never inherit any of this process's other file
// descriptors.
class Process {
public:
    // Starts the child and its reader thread. Fails (never throws) when the program cannot be
    // started; no callback is called then.
    static Result<Process, ProcessError> start(ProcessOptions options);

    Process(Process &&) noexcept;
    Process &operator=(Process &&) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // When the child still runs it is killed (SIGKILL). Then, called from any other thread, it
    // waits for the reader thread to end; no callback runs after it returns. Called from inside one
    // of this process's own callbacks, it returns at once and no further callback is called.
    ~Process();

    pid_t pid() const;

    // Writes all of `bytes` to the child's standard input (StdinMode::pipe only); blocks while the
    // pipe is full. Fails with broken_pipe once the child closed its end, with bad_file_descriptor
    // after closeStdin or without a pipe. Never raises SIGPIPE. Any thread.
    Result<void, std::error_code> write(std::string_view bytes);
    // Closes our end of the child's standard input, so the child reads end-of-file. Idempotent.
    void closeStdin();

    // Ask the child to end (SIGTERM) or force it (SIGKILL). Do nothing once it has been reaped,
    // and never reach another process that reused its pid. Any thread.
    void terminate();
    void kill();
    void signal(int signalNumber);
    // Ends the child without the caller waiting: SIGTERM once `termAfter` has passed (at once when
    // it is zero) and SIGKILL once `killAfter` has, each only while the child runs; the reader
    // thread sends them. A deadline set earlier stays when it is sooner. Any thread.
    void endWithin(std::chrono::milliseconds termAfter, std::chrono::milliseconds killAfter);

    // Whether onExit has been called (the child exited and its output was delivered).
    bool finished() const;
    // Blocks until onExit has returned or `timeout` passed; returns the status, or nothing on
    // timeout. Returns nothing at once when called on the reader thread (from a callback).
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout) const;

    struct State; // shared by the handle and its reader thread

private:
    explicit Process(std::shared_ptr<State> state);
    void release();
    std::shared_ptr<State> m_state;
};

// Where a bare program name resolves in `environment` (see ProcessOptions::program). Runs
// /usr/bin/which, so it blocks for the time that takes.
Result<std::string, ProcessError> resolveProgram(const std::string &program, const Environment &environment);

} // namespace tw
