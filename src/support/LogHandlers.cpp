#include "support/LogHandlers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unistd.h>

namespace tw {

namespace {

// The locale that dates are written in: the first of LC_ALL, LC_TIME and LANG that is set, as
// the C library would choose it; ICU's default for "C", "POSIX" or nothing.
icu::Locale userTimeLocale() {
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string id(value);
        id = id.substr(0, id.find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX")
            break;
        icu::Locale locale(id.c_str());
        if (!locale.isBogus())
            return locale;
        break;
    }
    return icu::Locale::getDefault();
}

std::string fileNameOf(std::string_view fileId) {
    auto slash = fileId.rfind('/');
    return std::string(slash == std::string_view::npos ? fileId : fileId.substr(slash + 1));
}

} // namespace

std::string logTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const long long us = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(us / 1000000);
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld", static_cast<long>((us % 1000000) / 1000));
    return buf;
}

std::string logDateString(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8("YYYYMMdd"), userTimeLocale(), status);
    if (U_FAILURE(status)) {
        // Without ICU's data the calendar year is the best we have.
        std::time_t secs = system_clock::to_time_t(time);
        std::tm local{};
        localtime_r(&secs, &local);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y%m%d", &local);
        return buf;
    }
    icu::UnicodeString text;
    format.format(static_cast<UDate>(duration_cast<milliseconds>(time.time_since_epoch()).count()), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

Result<std::shared_ptr<FileHandlerOutputStream>, std::string>
FileHandlerOutputStream::open(const std::filesystem::path &file) {
    // A log holds what the user did; only its owner may read it.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        if (errno != EEXIST)
            return fail(std::string("couldNotCreateFile"));
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return fail(file.string() + ": " + std::strerror(errno));
    }
    return std::shared_ptr<FileHandlerOutputStream>(new FileHandlerOutputStream(fd));
}

FileHandlerOutputStream::~FileHandlerOutputStream() {
    ::close(m_fd);
}

void FileHandlerOutputStream::write(std::string_view line) {
    while (!line.empty()) {
        ssize_t n = ::write(m_fd, line.data(), line.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string message = "write log error: ";
            message += n < 0 ? std::strerror(errno) : "nothing written";
            message += '\n';
            ConsoleOutputStream::standardOutput()->write(message);
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::shared_ptr<ConsoleOutputStream> ConsoleOutputStream::standardOutput() {
    static auto stream = std::make_shared<ConsoleOutputStream>(stdout, FlushMode::always);
    return stream;
}

std::shared_ptr<ConsoleOutputStream> ConsoleOutputStream::standardError() {
    static auto stream = std::make_shared<ConsoleOutputStream>(stderr, FlushMode::always);
    return stream;
}

void ConsoleOutputStream::write(std::string_view line) {
    flockfile(m_file);
    fwrite_unlocked(line.data(), 1, line.size(), m_file);
    if (m_flushMode == FlushMode::always)
        fflush_unlocked(m_file);
    funlockfile(m_file);
}

Result<FileLogging, std::string> FileLogging::make(const std::filesystem::path &file) {
    auto stream = FileHandlerOutputStream::open(file);
    if (!stream)
        return fail(stream.error());
    return FileLogging(*stream, file);
}

std::shared_ptr<FileLogHandler> FileLogging::handler(std::string label) const {
    return std::make_shared<FileLogHandler>(std::move(label), *this);
}

std::string FileLogHandler::formatLine(const std::string &time, const log::Record &record,
                                       const std::string &label, const std::optional<std::string> &metadata) {
    std::string line = time;
    line += ' ';
    line += log::levelName(record.level);
    line += ' ';
    line += label;
    line += " :";
    if (metadata && !metadata->empty()) {
        line += ' ';
        line += *metadata;
    }
    line += " {";
    line += record.function;
    line += "} ";
    line += record.message;
    line += '\n';
    return line;
}

void FileLogHandler::log(const log::Record &record) {
    m_stream->write(formatLine(logTimestamp(), record, m_label, effectiveMetadata(record)));
}

std::shared_ptr<ConsoleLogHandler> ConsoleLogHandler::standardOutput(std::string label) {
    return std::make_shared<ConsoleLogHandler>(std::move(label), ConsoleOutputStream::standardOutput());
}

std::shared_ptr<ConsoleLogHandler> ConsoleLogHandler::standardError(std::string label) {
    return std::make_shared<ConsoleLogHandler>(std::move(label), ConsoleOutputStream::standardError());
}

std::string ConsoleLogHandler::formatLine(const std::string &time, const log::Record &record) {
    std::string line = time;
    line += ' ';
    line += log::levelName(record.level);
    line += " [";
    line += record.source;
    line += "] [";
    line += fileNameOf(record.file);
    line += ':';
    line += std::to_string(record.line);
    line += " {";
    line += record.function;
    line += "}] ";
    line += record.message;
    line += '\n';
    return line;
}

void ConsoleLogHandler::log(const log::Record &record) {
    m_stream->write(formatLine(logTimestamp(), record));
}

Result<FileLogging, std::string> prepareLogFile(const std::filesystem::path &folder,
                                                const std::string &identifier,
                                                const std::string &dateString) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto file = folder / (identifier + "." + dateString + ".log");
    if (fs::exists(folder, ec)) {
        std::vector<fs::path> stale;
        fs::recursive_directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string rel = it->path().lexically_relative(folder).generic_string();
            if (rel.rfind(identifier, 0) != 0 || !rel.ends_with(".log") ||
                rel.find(dateString) != std::string::npos)
                continue;
            // Regular files only: a link is left alone, and never followed out of the folder.
            std::error_code typeError;
            if (it->symlink_status(typeError).type() == fs::file_type::regular)
                stale.push_back(it->path());
        }
        if (ec)
            return fail(folder.string() + ": " + ec.message());
        for (const auto &path : stale) {
            if (!fs::remove(path, ec) && ec)
                return fail(path.string() + ": " + ec.message());
        }
    } else {
        if (ec)
            return fail(folder.string() + ": " + ec.message());
        fs::create_directories(folder, ec);
        if (ec)
            return fail(folder.string() + ": " + ec.message());
    }
    return FileLogging::make(file);
}

} // namespace tw
