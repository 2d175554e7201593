/*
 * Runs a command to its end and collects its output, with a process-wide list of running commands
 * that endAll uses to end them all during quitting. ShellArguments keeps two forms of each
 * argument: the raw text that is run, and a quoted, redacted form for the log line. run logs the
 * command, starts it while holding the list lock, waits for it, then builds a result. Output is
 * capped inside the stdout callback. It is shaped by shapeOutput, or the stderr text becomes a
 * ShellError.
 */
#include "support/Shell.h"

#include "base/StringHelpers.h"
#include "support/Logger.h"
#include "support/Process.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace tw {

namespace {

// The commands running now, so that quitting can end them.
struct Running {
    std::mutex mutex;
    std::vector<Process *> processes;
    // Set once by endAll and never cleared, so every later run fails at once.
    bool ended = false;
};

Running &running() {
    static Running *r = new Running(); // never destroyed: a job may still finish during exit
    return *r;
}

// Header names whose values are credentials.
constexpr std::array<std::string_view, 2> kSecretHeaders = {"authorization:", "cookie:"};

std::string lowered(std::string_view text) {
    std::string out(text);
    // Each char is cast to unsigned char before tolower. The copy keeps the input's length, so
    // positions found in it also hold in the original.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string ShellArguments::appendText(std::string text) {
    // The log form is built from the redacted text, while the flat list keeps the real argument
    // for the command.
    std::string printed = quotedText(Shell::redactedForLog(text));
    m_flat.push_back(std::move(text));
    return printed;
}

std::string ShellArguments::printed() const {
    std::string out = "[";
    for (std::size_t i = 0; i < m_printed.size(); ++i) {
        if (i)
            out += ", ";
        out += m_printed[i];
    }
    return out + "]";
}

std::string Shell::redactedForLog(std::string_view argument) {
    const std::string lower = lowered(argument);
    std::size_t cut = std::string::npos;
    for (auto header : kSecretHeaders) {
        auto at = lower.find(header);
        if (at != std::string::npos)
            cut = std::min(cut, at + header.size());
    }
    if (cut == std::string::npos)
        return std::string(argument);
    return std::string(argument.substr(0, cut)) + " <redacted>";
}

std::string Shell::shapeOutput(std::string_view bytes) {
    std::string text = decodeUTF8Lossy(bytes);
    auto firstFeed = text.find('\n');
    // A first line feed at the last index is the only one. For example, "ok\n" is trimmed to "ok",
    // while "a\nb\n" comes back unchanged.
    if (firstFeed == std::string::npos || firstFeed == text.size() - 1)
        return trimmingWhitespaceAndNewlines(text);
    return text;
}

Result<std::string, ShellError> Shell::run(std::string_view command, const ShellArguments &arguments,
                                           log::Level logLevel, std::size_t maxOutputBytes) {
    const auto &log = logger();
    if (log.enabled(logLevel)) {
        // The check comes first so that printed() is only built when the line will be written.
        log.log(logLevel, "Shell excute " + std::string(command) + " " + arguments.printed(), nullptr,
                TW_MODULE "/" __FILE_NAME__, __func__, __LINE__);
    }
    struct Output {
        std::mutex mutex;
        std::string out, err;
        bool tooLarge = false;
        Process *process = nullptr; // set once started; ended when the output grows past the cap
    };
    auto output = std::make_shared<Output>();
    ProcessOptions options;
    options.program = std::string(command);
    options.arguments = arguments.flat();
    options.stdinMode = StdinMode::inherit;
    options.onStdout = [output, maxOutputBytes](std::string_view piece) {
        std::lock_guard lock(output->mutex);
        if (output->tooLarge)
            return;
        // The out buffer never grows past the cap, so the subtraction cannot wrap. With the
        // default SIZE_MAX, the check never trips.
        if (piece.size() > maxOutputBytes - output->out.size()) {
            output->tooLarge = true;
            output->out = std::string();
            if (output->process)
                output->process->terminate();
            return;
        }
        output->out.append(piece);
    };
    options.onStderr = [output](std::string_view piece) {
        std::lock_guard lock(output->mutex);
        output->err.append(piece);
    };
    auto &all = running();
    // The lock is held across the start so that endAll cannot set ended and miss a process started
    // in between.
    std::unique_lock listed(all.mutex);
    if (all.ended)
        return fail(ShellError{"the application is quitting", 126});
    auto process = Process::start(std::move(options));
    if (!process)
        return fail(ShellError{process.error().message, process.error().status});
    all.processes.push_back(&*process);
    listed.unlock();
    {
        std::lock_guard lock(output->mutex);
        output->process = &*process;
        // Output can pass the cap before the pointer is set. The callback then has nothing to end,
        // so the check is made here.
        if (output->tooLarge)
            process->terminate();
    }
    std::optional<ExitStatus> status;
    while (!(status = process->wait(std::chrono::hours(24)))) {
    }
    listed.lock();
    // The pointer leaves the list before the process goes out of scope, so endAll never ends a
    // freed process.
    all.processes.erase(std::find(all.processes.begin(), all.processes.end(), &*process));
    listed.unlock();
    std::lock_guard lock(output->mutex);
    // This is cleared under the lock so that a late callback never ends a process that is gone.
    output->process = nullptr;
    if (output->tooLarge) {
        // The cap is shown in MB only when it is a whole number of MiB. For example, 2097152 gives
        // "2 MB" and 1000 gives "1000 bytes".
        const std::string cap = maxOutputBytes % (1024 * 1024) == 0
                                    ? std::to_string(maxOutputBytes / (1024 * 1024)) + " MB"
                                    : std::to_string(maxOutputBytes) + " bytes";
        return fail(
            ShellError{"the answer is larger than " + cap, status->success() ? 1 : status->shellStatus()});
    }
    if (status->success())
        return shapeOutput(output->out);
    return fail(ShellError{shapeOutput(output->err), status->shellStatus()});
}

void Shell::endAll() {
    auto &all = running();
    std::lock_guard lock(all.mutex);
    all.ended = true;
    for (Process *process : all.processes)
        process->terminate();
}

std::future<Result<std::string, ShellError>> Shell::runAsync(Executor &executor, std::string command,
                                                             ShellArguments arguments) {
    // Held by a shared pointer so the job stays copyable even though a promise is not.
    auto promise = std::make_shared<std::promise<Result<std::string, ShellError>>>();
    auto future = promise->get_future();
    executor.execute([promise, command = std::move(command), arguments = std::move(arguments)] {
        promise->set_value(run(command, arguments, log::Level::debug));
    });
    return future;
}

} // namespace tw
