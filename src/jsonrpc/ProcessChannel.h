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
    // Starts the process. `onTerminationOnReaderThread` runs once, on the process's reading thread
    // ("tw-lsp-reader"), after its output has ended and it has exited. Fails with the start error;
    // nothing runs then.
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

    // Returns at once. Closes the process's input; a process still running after `grace` is asked
    // to end (SIGTERM), and killed after a second `grace`, by the process's reading thread. The
    // process is kept that long even when the channel is let go. Only the first shutdown counts.
    // Any thread.
    void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));
    // The same, but the input is closed after `farewell` (writing a last message, say) has run on
    // a thread of `farewells`, which joins it. A farewell stuck on a full pipe ends when the
    // process is killed.
    void shutdown(std::chrono::milliseconds grace, std::function<void()> farewell, ThreadGroup &farewells);

    // Ask the process to end (SIGTERM) or force it (SIGKILL); nothing once it has been reaped.
    void terminate();
    void kill();

    pid_t pid() const;
    // Whether the process has exited and its output was delivered.
    bool finished() const;
    // The last few kilobytes the process wrote to its standard error, and the first few.
    std::string stderrTail() const;
    std::string stderrHead() const;
    // How the process ended, once it has; set before the end of its output is told (the channel's
    // end handler may read it). Any thread.
    std::optional<ExitStatus> exitStatus() const;
    // Waits until the process has exited and its output was delivered, or `timeout` passed (none or less: it
    // only looks). Any thread but the process's reading thread (where it returns at once).
    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout) const;

    struct Inner;

private:
    explicit ProcessChannel(std::shared_ptr<Inner> inner);
    void end(std::chrono::milliseconds grace, std::function<void()> farewell, ThreadGroup *farewells);
    std::shared_ptr<Inner> m_inner;
};

} // namespace tw::jsonrpc
