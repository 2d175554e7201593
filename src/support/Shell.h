// Runs one command-line tool to its end and hands back its output, or its error text and status.
// Commands run directly (no shell) in the shared command environment (see CommandEnvironment).
#pragma once

#include "base/Executor.h"
#include "base/Log.h"
#include "base/Result.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tw {

// A command that failed: its standard error (shaped like output, see Shell) and its exit status
// (128 + the signal for a command killed by a signal; 127 / 126 for one that could not be started,
// with the reason as text).
struct ShellError {
    std::string reason;
    int status = 0;
    bool operator==(const ShellError &) const = default;
};

// An argument whose text the log line never shows.
struct Secret {
    std::string value;
};

// The arguments of one command: flattened for running, printed for the log.
class ShellArguments {
public:
    template <class... Args> explicit ShellArguments(const Args &...args) { (appendTop(args), ...); }
    const std::vector<std::string> &flat() const { return m_flat; }
    // "[" + the printed arguments joined with ", " + "]"; texts in double quotes, the value of an
    // Authorization or Cookie header and every Secret shown as <redacted>.
    std::string printed() const;

private:
    template <class T> void appendTop(const T &value) { m_printed.push_back(append(value)); }
    template <class T> std::string append(const T &value);
    std::string appendText(std::string text);
    std::vector<std::string> m_flat;
    std::vector<std::string> m_printed;
};

class Shell {
public:
    Shell() = delete;

    // Logs "Shell excute <command> [<arguments>]" at info, runs the command with the arguments
    // (lists are flattened, at any depth; numbers written in decimal), waits for it to exit and
    // for its output to end. Output and error text are decoded as UTF-8 (bad bytes become U+FFFD)
    // and shaped: text with no line feed, or whose only line feed is its last character, is trimmed
    // of white space at both ends; other text is returned exactly. Exit status 0 gives the output,
    // anything else a ShellError. Blocks the calling thread; any thread.
    template <class... Args>
    static Result<std::string, ShellError> execute(std::string_view command, const Args &...args) {
        return run(command, ShellArguments(args...), log::Level::info);
    }

    // The same, run as a job on `executor`; the log line is at debug level. The future is ready
    // when the command has ended.
    template <class... Args>
    static std::future<Result<std::string, ShellError>> executeAsync(Executor &executor, std::string command,
                                                                     const Args &...args) {
        return runAsync(executor, std::move(command), ShellArguments(args...));
    }

    // The same for a command whose output comes from outside (a download to standard output):
    // once it has written more than `maxOutputBytes` it is ended and fails with "the answer is
    // larger than <the cap>", holding no more than the cap meanwhile.
    template <class... Args>
    static Result<std::string, ShellError> executeCapped(std::size_t maxOutputBytes, std::string_view command,
                                                         const Args &...args) {
        return run(command, ShellArguments(args...), log::Level::info, maxOutputBytes);
    }

    static Result<std::string, ShellError> run(std::string_view command, const ShellArguments &arguments,
                                               log::Level logLevel, std::size_t maxOutputBytes = SIZE_MAX);
    static std::future<Result<std::string, ShellError>> runAsync(Executor &executor, std::string command,
                                                                 ShellArguments arguments);
    // The application is quitting: every command still running is ended (SIGTERM) and fails, and
    // commands asked for afterwards fail at once (status 126), so no job waits on one. Any thread.
    static void endAll();
    // The output rule above, on raw bytes.
    static std::string shapeOutput(std::string_view bytes);
    // An argument as the log line shows it (without quotes).
    static std::string redactedForLog(std::string_view argument);
};

namespace shell_detail {
template <class T> struct IsList : std::false_type {};
template <class T, class A> struct IsList<std::vector<T, A>> : std::true_type {};
} // namespace shell_detail

template <class T> std::string ShellArguments::append(const T &value) {
    if constexpr (std::is_same_v<T, Secret>) {
        m_flat.push_back(value.value);
        return "\"<redacted>\"";
    } else if constexpr (std::is_same_v<T, bool>) {
        m_flat.push_back(value ? "true" : "false");
        return m_flat.back();
    } else if constexpr (std::is_arithmetic_v<T>) {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        m_flat.emplace_back(buf, end);
        return m_flat.back();
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return appendText(value.string());
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
        return appendText(std::string(std::string_view(value)));
    } else if constexpr (shell_detail::IsList<T>::value) {
        std::string printed = "[";
        bool first = true;
        for (const auto &element : value) {
            if (!first)
                printed += ", ";
            first = false;
            printed += append(element);
        }
        return printed + "]";
    } else {
        static_assert(sizeof(T) == 0, "unsupported shell argument type");
    }
}

} // namespace tw
