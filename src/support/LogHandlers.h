// The handlers under the process-wide logger: one writes the day's log file, one writes standard
// output, each in its own line format. Logger.cpp puts them together once per process.
#pragma once

#include "base/Log.h"
#include "base/Result.h"
#include "support/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tw {

// "2026-03-05T09:14:02.071": local time, 24-hour clock, no zone, whole milliseconds.
std::string logTimestamp(std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// The date part of log file names: "YYYYMMdd" with the week-based year, in the user's locale
// (LC_ALL, else LC_TIME, else LANG) and time zone. On a 31 December that the locale counts in the
// first week of the next year this carries the next year.
std::string logDateString(std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// Appends lines to one open file. Each line is one write call, so lines of several threads (and of
// several processes on the same file) never mix. The file grows to `maxBytes` at most: the line
// that would pass it is replaced by one saying that writing stopped (also written once to
// standard output), and nothing more is written through this stream.
class FileHandlerOutputStream {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 50u << 20;
    // Creates the file (owner read/write only) when missing, else continues it (what it already
    // holds counts against the limit).
    static Result<std::shared_ptr<FileHandlerOutputStream>, std::string>
    open(const std::filesystem::path &file, std::uint64_t maxBytes = kDefaultMaxBytes);
    FileHandlerOutputStream(const FileHandlerOutputStream &) = delete;
    FileHandlerOutputStream &operator=(const FileHandlerOutputStream &) = delete;
    // On failure writes "write log error: <reason>" to standard output; never fails for callers.
    void write(std::string_view line);

private:
    FileHandlerOutputStream(FileDescriptor fd, std::uint64_t size, std::uint64_t maxBytes)
        : m_fd(std::move(fd)), m_size(size), m_maxBytes(maxBytes), m_stopped(size >= maxBytes) {}
    void writeAll(std::string_view line);
    FileDescriptor m_fd;
    std::atomic<std::uint64_t> m_size;
    const std::uint64_t m_maxBytes;
    std::atomic<bool> m_stopped;
};

// Writes lines to a stdio stream, holding its lock for the whole line.
class ConsoleOutputStream {
public:
    enum class FlushMode { undefined, always };
    ConsoleOutputStream(std::FILE *file, FlushMode flushMode) : m_file(file), m_flushMode(flushMode) {}
    static std::shared_ptr<ConsoleOutputStream> standardOutput(); // flushes after every line
    void write(std::string_view line);

private:
    std::FILE *m_file;
    FlushMode m_flushMode;
};

class FileLogHandler;

// The file side of a file handler: its stream and where the file is.
class FileLogging {
public:
    static Result<FileLogging, std::string> make(const std::filesystem::path &file);
    FileLogging(std::shared_ptr<FileHandlerOutputStream> stream, std::filesystem::path localFile)
        : m_stream(std::move(stream)), m_localFile(std::move(localFile)) {}
    std::shared_ptr<FileLogHandler> handler(std::string label) const;
    const std::shared_ptr<FileHandlerOutputStream> &stream() const { return m_stream; }
    const std::filesystem::path &localFile() const { return m_localFile; }

private:
    std::shared_ptr<FileHandlerOutputStream> m_stream;
    std::filesystem::path m_localFile;
};

// File line: "<time> <level> <label> :[ <metadata>] {<function>} <message>\n". Level info when made.
class FileLogHandler : public log::HandlerBase {
public:
    FileLogHandler(std::string label, const FileLogging &logging)
        : m_label(std::move(label)), m_stream(logging.stream()) {}
    void log(const log::Record &record) override;
    static std::string formatLine(const std::string &time, const log::Record &record,
                                  const std::string &label, const std::optional<std::string> &metadata);

private:
    std::string m_label;
    std::shared_ptr<FileHandlerOutputStream> m_stream;
};

// Console line: "<time> <level> [<module>] [<file name>:<line> {<function>}] <message>\n". The label
// and metadata are never written. Level info when made.
class ConsoleLogHandler : public log::HandlerBase {
public:
    ConsoleLogHandler(std::string label, std::shared_ptr<ConsoleOutputStream> stream)
        : m_label(std::move(label)), m_stream(std::move(stream)) {}
    static std::shared_ptr<ConsoleLogHandler> standardOutput(std::string label);
    void log(const log::Record &record) override;
    static std::string formatLine(const std::string &time, const log::Record &record);

private:
    std::string m_label;
    std::shared_ptr<ConsoleOutputStream> m_stream;
};

// Keeps one kind of line (one place in the code, at one level) from flooding the log: in each
// window a kind passes `burst` records; the rest are counted, and when the window has ended the
// count is written as one record of that kind, "... 999,999 more like this" (at the kind's next
// record, at any record once a second, or on flush()). Messages longer than `maxMessageBytes` are
// cut. Level and metadata are the inner handler's.
class RateLimitedHandler : public log::Handler {
public:
    struct Options {
        std::size_t burst = 100;
        std::chrono::steady_clock::duration window = std::chrono::minutes(1);
        std::size_t maxMessageBytes = 16u << 10;
        std::function<std::chrono::steady_clock::time_point()> now = [] {
            return std::chrono::steady_clock::now();
        };
    };
    explicit RateLimitedHandler(std::shared_ptr<log::Handler> inner);
    RateLimitedHandler(std::shared_ptr<log::Handler> inner, Options options);
    log::Level logLevel() const override { return m_inner->logLevel(); }
    void setLogLevel(log::Level level) override { m_inner->setLogLevel(level); }
    log::Metadata metadata() const override { return m_inner->metadata(); }
    void setMetadata(log::Metadata metadata) override { m_inner->setMetadata(std::move(metadata)); }
    std::optional<std::string> metadataValue(const std::string &key) const override {
        return m_inner->metadataValue(key);
    }
    void setMetadataValue(const std::string &key, std::optional<std::string> value) override {
        m_inner->setMetadataValue(key, std::move(value));
    }
    void log(const log::Record &record) override;
    // Writes every count still pending, windows not yet ended included.
    void flush();

private:
    struct Kind {
        std::chrono::steady_clock::time_point windowStart;
        std::size_t passed = 0;
        std::uint64_t suppressed = 0;
        log::Level level = log::Level::info;
        std::string source, file, function;
        unsigned line = 0;
    };
    struct Summary {
        log::Level level;
        std::string source, file, function, message;
        unsigned line;
    };
    void takeSummary(Kind &kind, std::vector<Summary> &out);
    void write(const std::vector<Summary> &summaries);
    std::shared_ptr<log::Handler> m_inner;
    Options m_options;
    std::mutex m_mutex;
    std::unordered_map<std::string, Kind> m_kinds;
    std::chrono::steady_clock::time_point m_lastSweep;
};

// "1,234,567".
std::string groupedNumber(std::uint64_t n);

// Prepares `<folder>/<identifier>.<date>.log` for writing: when the folder exists, removes the
// files below it (at any depth) whose relative path begins with the identifier, ends with ".log"
// and does not contain the date; else creates the folder with its parents. Only regular files are
// removed: symbolic links are neither removed nor followed, so nothing outside the folder is
// touched. Fails with a description at the first failing step (files not yet removed stay).
Result<FileLogging, std::string> prepareLogFile(const std::filesystem::path &folder,
                                                const std::string &identifier, const std::string &dateString);

} // namespace tw
