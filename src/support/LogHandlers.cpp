/*
 * Formats and writes log lines. FileHandlerOutputStream appends to a log file that is created
 * owner-only, and once its byte limit is reached it writes one final notice, also echoed to
 * standard output, and nothing more; ConsoleOutputStream writes each line under stdio's file lock.
 * FileLogHandler and ConsoleLogHandler turn a log::Record into a line of their own layout, and
 * RateLimitedHandler sits in front of another handler, letting only a burst of records from each
 * call site through per window and later reporting how many it dropped. prepareLogFile removes the
 * identifier's logs of other dates and opens the file for the given date.
 */
#include "support/LogHandlers.h"

#include "base/ByteCount.h"
#include "support/FileError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unistd.h>

namespace tw {

namespace {

// The locale that dates are written in: the first of LC_ALL, LC_TIME and LANG that is set, as
// the C library would choose it; ICU's default for "C", "POSIX" or nothing.
icu::Locale userTimeLocale() {
    // The first variable that is set decides; on "C", "POSIX" or an unusable name the loop breaks
    // instead of going on, so a lower variable cannot override it. "de_DE.UTF-8" becomes "de_DE".
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string id(value);
        id = id.substr(0, id.find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX")
            break;
        icu::Locale locale(id.c_str());
        // A name ICU cannot make sense of gives a bogus locale, and the default is used instead.
        if (!locale.isBogus())
            return locale;
        break;
    }
    return icu::Locale::getDefault();
}

// The part after the last '/', or the whole string when it has none.
std::string fileNameOf(std::string_view fileId) {
    auto slash = fileId.rfind('/');
    return std::string(slash == std::string_view::npos ? fileId : fileId.substr(slash + 1));
}

} // namespace

std::string logTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Seconds become local time through localtime_r, and the remaining microseconds are shown as
    // milliseconds, giving a value such as "…T14:03:07.045".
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
    // In ICU's patterns "YYYY" is the year of the week-of-year, which follows the locale's week
    // rules, so near the turn of the year it can differ from the calendar year that the fallback
    // uses.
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
    // UDate counts milliseconds since the epoch.
    format.format(static_cast<UDate>(duration_cast<milliseconds>(time.time_since_epoch()).count()), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

Result<std::shared_ptr<FileHandlerOutputStream>, std::string>
FileHandlerOutputStream::open(const std::filesystem::path &file, std::uint64_t maxBytes) {
    // A log holds what the user did; only its owner may read it.
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_CREAT | O_EXCL, 0600));
    // O_EXCL makes the first open create the file with mode 0600; an existing file is opened again
    // without O_CREAT, and its mode is left as it is.
    if (!fd) {
        if (errno != EEXIST)
            return fail(std::string("couldNotCreateFile"));
        fd.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!fd)
            return fail(fileError(file, errno));
    }
    struct stat st {};
    // The limit covers the whole file, so counting starts at its present size; a failed fstat
    // counts as 0.
    const std::uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return std::shared_ptr<FileHandlerOutputStream>(
        new FileHandlerOutputStream(std::move(fd), size, maxBytes));
}

void FileHandlerOutputStream::write(std::string_view line) {
    if (m_stopped.load(std::memory_order_relaxed))
        return;
    // fetch_add reserves the line's bytes before writing, so concurrent writers share the limit
    // without a lock. With a limit of 1,000, a size of 990 and a line of 20, the sum 1,010 passes
    // the limit and the line is not written.
    if (m_size.fetch_add(line.size()) + line.size() <= m_maxBytes) {
        writeAll(line);
        return;
    }
    // The exchange lets exactly one caller write the notice; later calls return at the relaxed
    // check above.
    if (m_stopped.exchange(true))
        return;
    // This one line may pass the limit: it tells why the file ends here.
    const std::string stop = logTimestamp() + " error the log file reached " + byteCountText(m_maxBytes) +
                             "; nothing more is written to it today\n";
    writeAll(stop);
    ConsoleOutputStream::standardOutput()->write(stop);
}

void FileHandlerOutputStream::writeAll(std::string_view line) {
    // Short writes are continued and EINTR retried; any other failure is reported on standard
    // output and the rest of the line is dropped.
    while (!line.empty()) {
        ssize_t n = ::write(m_fd.get(), line.data(), line.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string message = "write log error: ";
            message += n < 0 ? errorText(errno) : "nothing written";
            message += '\n';
            ConsoleOutputStream::standardOutput()->write(message);
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::shared_ptr<ConsoleOutputStream> ConsoleOutputStream::standardOutput() {
    // One shared stream for standard output, flushed after every line.
    static auto stream = std::make_shared<ConsoleOutputStream>(stdout, FlushMode::always);
    return stream;
}

void ConsoleOutputStream::write(std::string_view line) {
    // The FILE lock is held across the write and the flush, so lines written from different
    // threads never interleave; the unlocked calls avoid taking it again.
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

// Lines read "time level label : metadata {function} message", and the metadata and its space are
// left out when it is empty.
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

// Commas go in from the right every three digits, and the loop stops before position 0, so 123456
// gives "123,456" and 1234567 gives "1,234,567".
std::string groupedNumber(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

RateLimitedHandler::RateLimitedHandler(std::shared_ptr<log::Handler> inner)
    : RateLimitedHandler(std::move(inner), Options{}) {}

// The first sweep of quiet kinds can happen one second after construction.
RateLimitedHandler::RateLimitedHandler(std::shared_ptr<log::Handler> inner, Options options)
    : m_inner(std::move(inner)), m_options(std::move(options)), m_lastSweep(m_options.now()) {}

// A summary is produced only when something was suppressed, but the counts are always reset, which
// starts a fresh burst.
void RateLimitedHandler::takeSummary(Kind &kind, std::vector<Summary> &out) {
    if (kind.suppressed > 0)
        out.push_back(Summary{kind.level, kind.source, kind.file, kind.function,
                              "... " + groupedNumber(kind.suppressed) + " more like this", kind.line});
    kind.suppressed = 0;
    kind.passed = 0;
}

// Called outside the lock: summaries go to the inner handler as ordinary records carrying their
// kind's position.
void RateLimitedHandler::write(const std::vector<Summary> &summaries) {
    for (const auto &s : summaries) {
        log::Record record;
        record.level = s.level;
        record.message = s.message;
        record.source = s.source;
        record.file = s.file;
        record.function = s.function;
        record.line = s.line;
        m_inner->log(record);
    }
}

void RateLimitedHandler::log(const log::Record &record) {
    std::vector<Summary> summaries;
    bool pass = false;
    {
        std::lock_guard lock(m_mutex);
        const auto now = m_options.now();
        std::string key;
        key.reserve(record.file.size() + 16);
        // Records are grouped by file, line and level; the message text plays no part, so one call
        // site counts as one kind whatever it logs.
        key.append(record.file).append(":").append(std::to_string(record.line));
        key.append(":").append(std::to_string(static_cast<int>(record.level)));
        auto [it, added] = m_kinds.try_emplace(std::move(key));
        Kind &kind = it->second;
        if (added) {
            kind.windowStart = now;
            kind.level = record.level;
            kind.source = record.source;
            kind.file = record.file;
            kind.function = record.function;
            kind.line = record.line;
        } else if (now - kind.windowStart >= m_options.window) {
            takeSummary(kind, summaries);
            kind.windowStart = now;
        }
        if (kind.passed < m_options.burst) {
            ++kind.passed;
            pass = true;
        } else {
            ++kind.suppressed;
        }
        // Counts of kinds that went quiet are written by whatever logs next.
        if (now - m_lastSweep >= std::chrono::seconds(1)) {
            m_lastSweep = now;
            for (auto &[name, other] : m_kinds)
                if (&other != &kind && other.suppressed > 0 && now - other.windowStart >= m_options.window) {
                    takeSummary(other, summaries);
                    other.windowStart = now;
                }
        }
    }
    // The summaries go out before the current record, so a count appears ahead of the records that
    // follow it.
    write(summaries);
    if (!pass)
        return;
    if (record.message.size() <= m_options.maxMessageBytes) {
        m_inner->log(record);
        return;
    }
    // Cut at a character's start, never inside one.
    std::size_t keep = m_options.maxMessageBytes;
    // UTF-8 continuation bytes have the form 10xxxxxx; stepping back while the byte at keep is one
    // makes the kept part end on a character boundary. With a limit of 10 and a three-byte
    // character starting at byte 9, keep becomes 9.
    while (keep > 0 && (static_cast<unsigned char>(record.message[keep]) & 0xC0) == 0x80)
        --keep;
    std::string cut(record.message.substr(0, keep));
    cut += " ... (" + byteCountText(record.message.size() - keep) + " more)";
    log::Record shortened = record;
    shortened.message = cut;
    m_inner->log(shortened);
}

// Reports every pending suppressed count whether or not its window has passed.
void RateLimitedHandler::flush() {
    std::vector<Summary> summaries;
    {
        std::lock_guard lock(m_mutex);
        const auto now = m_options.now();
        for (auto &[name, kind] : m_kinds)
            if (kind.suppressed > 0) {
                takeSummary(kind, summaries);
                kind.windowStart = now;
            }
    }
    write(summaries);
}

Result<FileLogging, std::string> prepareLogFile(const std::filesystem::path &folder,
                                                const std::string &identifier,
                                                const std::string &dateString) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The file is "<identifier>.<date>.log" in the folder.
    const auto file = folder / (identifier + "." + dateString + ".log");
    if (fs::exists(folder, ec)) {
        std::vector<fs::path> stale;
        fs::recursive_directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string rel = it->path().lexically_relative(folder).generic_string();
            // A file is stale when its path relative to the folder starts with the identifier,
            // ends in ".log" and does not contain the date; a file in a subfolder matches only
            // when that subfolder's name starts with the identifier.
            if (rel.rfind(identifier, 0) != 0 || !rel.ends_with(".log") ||
                rel.find(dateString) != std::string::npos)
                continue;
            // Regular files only: a link is left alone, and never followed out of the folder.
            std::error_code typeError;
            if (it->symlink_status(typeError).type() == fs::file_type::regular)
                stale.push_back(it->path());
        }
        // An error while iterating fails before anything is removed.
        if (ec)
            return fail(folder.string() + ": " + ec.message());
        for (const auto &path : stale) {
            // remove returning false without an error means the file was already gone, which is
            // not a failure.
            if (!fs::remove(path, ec) && ec)
                return fail(path.string() + ": " + ec.message());
        }
    } else {
        // An error from exists lands here with ec set, and is reported rather than treated as a
        // missing folder.
        if (ec)
            return fail(folder.string() + ": " + ec.message());
        fs::create_directories(folder, ec);
        if (ec)
            return fail(folder.string() + ": " + ec.message());
    }
    return FileLogging::make(file);
}

} // namespace tw
