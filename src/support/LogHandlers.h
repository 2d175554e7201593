// The handlers under the process-wide logger: one writes the day's log file, one writes standard
// output, each in its own line format. Logger.cpp puts them together once per process.
#pragma once

#include "base/Log.h"
#include "base/Result.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace tw {

// "2026-03-05T09:14:02.071": local time, 24-hour clock, no zone, whole milliseconds.
std::string logTimestamp(std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// The date part of log file names: "YYYYMMdd" with the week-based year, in the user's locale
// (LC_ALL, else LC_TIME, else LANG) and time zone. On a 31 December that the locale counts in the
// first week of the next year this carries the next year.
std::string logDateString(std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// Appends lines to one open file. Each line is one write call, so lines of several threads (and of
// several processes on the same file) never mix.
class FileHandlerOutputStream {
public:
    // Creates the file (owner read/write only) when missing, else continues it.
    static Result<std::shared_ptr<FileHandlerOutputStream>, std::string>
    open(const std::filesystem::path &file);
    ~FileHandlerOutputStream();
    FileHandlerOutputStream(const FileHandlerOutputStream &) = delete;
    FileHandlerOutputStream &operator=(const FileHandlerOutputStream &) = delete;
    // On failure writes "write log error: <reason>" to standard output; never fails for callers.
    void write(std::string_view line);

private:
    explicit FileHandlerOutputStream(int fd) : m_fd(fd) {}
    int m_fd;
};

// Writes lines to a stdio stream, holding its lock for the whole line.
class ConsoleOutputStream {
public:
    enum class FlushMode { undefined, always };
    ConsoleOutputStream(std::FILE *file, FlushMode flushMode) : m_file(file), m_flushMode(flushMode) {}
    static std::shared_ptr<ConsoleOutputStream> standardOutput(); // flushes after every line
    static std::shared_ptr<ConsoleOutputStream> standardError();  // flushes after every line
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
    static std::shared_ptr<ConsoleLogHandler> standardError(std::string label);
    void log(const log::Record &record) override;
    static std::string formatLine(const std::string &time, const log::Record &record);

private:
    std::string m_label;
    std::shared_ptr<ConsoleOutputStream> m_stream;
};

// Prepares `<folder>/<identifier>.<date>.log` for writing: when the folder exists, removes the
// files below it (at any depth) whose relative path begins with the identifier, ends with ".log"
// and does not contain the date; else creates the folder with its parents. Only regular files are
// removed: symbolic links are neither removed nor followed, so nothing outside the folder is
// touched. Fails with a description at the first failing step (files not yet removed stay).
Result<FileLogging, std::string> prepareLogFile(const std::filesystem::path &folder,
                                                const std::string &identifier, const std::string &dateString);

} // namespace tw
