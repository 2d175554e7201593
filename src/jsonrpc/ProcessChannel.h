// A child process as a data channel: messages go to its standard input, its standard output comes
// back in chunks, its standard error is drained (the last few lines are kept for diagnostics).
#pragma once

#include "base/ThreadGroup.h"
#include "jsonrpc/DataChannel.h"
#include "support/Process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::jsonrpc {

struct ProcessParameters {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<Environment> environment; // this process's environment when absent
    std::filesystem::path workingDirectory; // this process's folder when empty
};

// The same command run through the user's login shell: $SHELL when set and not empty, else the
// account's login shell, else /bin/bash, with "-ilc" and the executable and the arguments joined
// with blanks (the caller quotes what needs quoting). The environment is TERM "xterm-256color",
// HOME ($HOME, else the account's home) and PATH ($PATH, else "/usr/local/bin:/usr/bin:/bin:
// /usr/sbin:/sbin"), with the caller's variables taking precedence. The folder is kept.
ProcessParameters loginShellInvocation(const ProcessParameters &parameters);

class ProcessChannel : public DataChannel {
public:
    // Starts the process. `onTerminationOnReaderThread` runs once, on the process's reading thread, after its
    // output has ended and it has exited. Fails with the start error; nothing runs then.
    static Result<std::shared_ptr<ProcessChannel>, ProcessError>
    launch(const ProcessParameters &parameters, std::function<void()> onTerminationOnReaderThread = {});

    // Ends the process as shutdown() does.
    ~ProcessChannel() override;
    ProcessChannel(const ProcessChannel &) = delete;
    ProcessChannel &operator=(const ProcessChannel &) = delete;

    // Output that arrived before start() is delivered first.
    void start(DataHandler onData, EndHandler onEnd) override;
    Result<void, std::string> write(std::string_view bytes) override;
    void closeInput() override;

    // Returns at once. On threads of its own it runs `farewell` (for example writing a last
    // message) and then closes the process's input; a process still running after `grace` is asked
    // to end (SIGTERM), and killed after a second `grace` (which also ends a farewell stuck on a
    // full pipe). Only the first call counts. Any thread. The two threads belong to `threads`,
    // which joins them, when given; else they run detached (the channel's destructor, tests).
    void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2),
                  std::function<void()> farewell = {}, ThreadGroup *threads = nullptr);

    // Ask the process to end (SIGTERM) or force it (SIGKILL); nothing once it has been reaped.
    void terminate();
    void kill();

    pid_t pid() const;
    // Whether the process has exited and its output was delivered.
    bool finished() const;
    // The last few kilobytes the process wrote to its standard error.
    std::string stderrTail() const;

    struct Inner;

private:
    explicit ProcessChannel(std::shared_ptr<Inner> inner);
    std::shared_ptr<Inner> m_inner;
};

} // namespace tw::jsonrpc
