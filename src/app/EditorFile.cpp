#include "app/EditorFile.h"

#include "base/ByteCount.h"
#include "base/StringHelpers.h"

#include "support/CarefulRead.h"
#include "support/DurableWrite.h"
#include "support/FileError.h"
#include "support/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace tw::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = std::size_t(1) << 20;
constexpr std::size_t kWriteBuffer = std::size_t(1) << 20;
// The longest run of a line encoded at once, in UTF-16 code units (at most three bytes each).
constexpr std::size_t kEncodeRun = 16 * 1024;
// Matching a saved text's lines with the file's: the most lines of a stretch indexed whole, and how
// far ahead a stretch too long for that looks past a difference.
constexpr std::size_t kIndexedLines = 65536;
constexpr std::size_t kLookAhead = 256;

std::int64_t nanoseconds(const timespec &t) {
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

DiskState stateOf(const struct stat &info) {
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
            nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// Bytes into a buffer the caller owns, written out whenever it fills up. The first failed
// write is kept and ends the writing.
class Utf8Out {
public:
    Utf8Out(int fd, char *buffer, std::size_t capacity) : m_fd(fd), m_buffer(buffer), m_capacity(capacity) {}

    void bytes(std::string_view data) {
        if (m_error)
            return;
        if (m_used + data.size() > m_capacity)
            flush();
        if (data.size() > m_capacity) {
            m_error = durable::writeAll(m_fd, data.data(), data.size());
            return;
        }
        std::memcpy(m_buffer + m_used, data.data(), data.size());
        m_used += data.size();
    }

    // Writes what is buffered; 0 or the errno of the first failed write.
    int flush() {
        if (!m_error && m_used > 0)
            m_error = durable::writeAll(m_fd, m_buffer, m_used);
        m_used = 0;
        return m_error;
    }

private:
    int m_fd;
    char *m_buffer;
    std::size_t m_capacity;
    std::size_t m_used = 0;
    int m_error = 0;
};

// Reads a file along the bytes handed to it, to tell whether they are what the file holds. The first
// difference or failed read ends the reading.
class SameBytes {
public:
    enum class Found : std::uint8_t { same, differs, unreadable };

    explicit SameBytes(int fd) : m_fd(fd), m_buffer(kReadChunk) {}

    void bytes(std::string_view data) {
        while (m_found == Found::same && !data.empty()) {
            if (m_at == m_filled && fill() <= 0) {
                if (m_found == Found::same)
                    m_found = Found::differs; // the file ends before them
                return;
            }
            const std::size_t n = std::min(data.size(), m_filled - m_at);
            if (std::memcmp(data.data(), m_buffer.data() + m_at, n) != 0)
                m_found = Found::differs;
            m_at += n;
            data.remove_prefix(n);
        }
    }
    // Once every byte was handed: whether the file holds them and nothing more.
    Found finish() {
        if (m_found == Found::same && m_at == m_filled && fill() > 0)
            m_found = Found::differs; // the file goes on
        else if (m_found == Found::same && m_at != m_filled)
            m_found = Found::differs;
        return m_found;
    }

private:
    // The next bytes of the file: how many, 0 at its end, -1 when the read failed.
    ssize_t fill() {
        for (;;) {
            const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_found = Found::unreadable;
            m_at = 0;
            m_filled = n > 0 ? std::size_t(n) : 0;
            return n;
        }
    }

    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_at = 0, m_filled = 0;
    Found m_found = Found::same;
};

// Hands the bytes of `text` written with `format` (its byte order mark, each line's ending) to `out`,
// a piece at a time.
template <class Out> void encode(const ChunkedText &text, const FileFormat &format, Out &out) {
    if (format.byteOrderMark)
        out.bytes("\xEF\xBB\xBF");
    const std::vector<bool> plan = format.endings.plan(text);
    const bool crlf = format.endings.common() == LineEndings::Kind::crlf;
    std::size_t line = 0;
    text.forEachPiece(0, text.size(), [&](std::string_view piece) {
        if (plan.empty() && !crlf) {
            out.bytes(piece);
            return;
        }
        // Each line's own ending, where a line ends inside the piece.
        for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;) {
            out.bytes(piece.substr(0, end));
            out.bytes((plan.empty() ? crlf : plan[line]) ? "\r\n" : "\n");
            ++line;
            piece.remove_prefix(end + 1);
        }
        out.bytes(piece);
    });
}

// A hash of each line of `text` (FNV-1a over its bytes), the last one included when it does not end
// with "\n"; lines are followed across the text's blocks, none is copied.
std::vector<std::uint64_t> lineHashes(const ChunkedText &text) {
    constexpr std::uint64_t kBasis = 14695981039346656037ull, kPrime = 1099511628211ull;
    std::vector<std::uint64_t> hashes;
    hashes.reserve(std::size_t(text.lineCount()));
    std::uint64_t hash = kBasis;
    bool open = false; // a line begun and not ended yet
    text.forEachPiece(0, text.size(), [&](std::string_view piece) {
        for (const char c : piece) {
            if (c == '\n') {
                hashes.push_back(hash);
                hash = kBasis;
                open = false;
                continue;
            }
            hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
            open = true;
        }
    });
    if (open)
        hashes.push_back(hash);
    return hashes;
}

// Whether `text` ends with "\n".
bool endsWithFeed(const ChunkedText &text) {
    return !text.empty() && text.utf8(text.size() - 1, text.size()) == "\n";
}

// Where a UTF-8 chunk may be cut: before a sequence its last bytes only begin.
std::size_t completeSequences(const char *data, std::size_t size) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, size); ++back) {
        const auto byte = static_cast<unsigned char>(data[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its lead is further back
        const std::size_t length = byte < 0x80             ? 1
                                   : (byte & 0xE0) == 0xC0 ? 2
                                   : (byte & 0xF0) == 0xE0 ? 3
                                   : (byte & 0xF8) == 0xF0 ? 4
                                                           : 1;
        return length > back ? size - back : size;
    }
    return size;
}

} // namespace

LineEndings::LineEndings(const ChunkedText &text, const std::vector<Kind> &endings) {
    const auto crlf = std::size_t(std::count(endings.begin(), endings.end(), Kind::crlf));
    const std::size_t lf = endings.size() - crlf;
    m_common = crlf > lf ? Kind::crlf : Kind::lf;
    if (crlf == 0 || lf == 0)
        return;
    m_hashes = lineHashes(text);
    m_endings = endings;
    if (m_endings.size() < m_hashes.size())
        m_endings.push_back(Kind::none);
}

std::vector<bool> LineEndings::plan(const ChunkedText &text) const {
    if (!mixed())
        return {};
    const std::vector<std::uint64_t> now = lineHashes(text);
    const auto &was = m_hashes;
    // The ending each line of `now` takes from the line of `was` it is; none: the common one.
    std::vector<Kind> taken(now.size(), Kind::none);
    std::vector<bool> found(now.size(), false);
    const auto take = [&](std::size_t old, std::size_t line) {
        taken[line] = m_endings[old];
        found[line] = true;
    };

    // The lines are matched as a line-wise difference does: what the two share at their ends, then
    // lines found once in each (in the same order) as anchors, then the same between the anchors.
    // A stretch with no anchor left pairs its lines in place when both sides have as many (a line
    // edited keeps its ending), else by their text. A stretch too long to index (edits far apart in
    // a large file) is walked instead, each difference looked past a few lines ahead on either side.
    const auto walk = [&](std::size_t i, std::size_t oldTo, std::size_t j, std::size_t newTo) {
        while (i < oldTo && j < newTo) {
            if (was[i] == now[j]) {
                take(i++, j++);
                continue;
            }
            std::size_t k = 1;
            for (; k <= kLookAhead; ++k) {
                if (j + k < newTo && now[j + k] == was[i]) {
                    j += k; // lines added
                    break;
                }
                if (i + k < oldTo && was[i + k] == now[j]) {
                    i += k; // lines removed
                    break;
                }
            }
            if (k > kLookAhead)
                take(i++, j++); // a line edited in place
        }
    };
    struct Range {
        std::size_t oldFrom, oldTo, newFrom, newTo;
    };
    std::vector<Range> work{{0, was.size(), 0, now.size()}};
    while (!work.empty()) {
        auto [a, b, c, d] = work.back();
        work.pop_back();
        while (a < b && c < d && was[a] == now[c])
            take(a++, c++);
        while (a < b && c < d && was[b - 1] == now[d - 1])
            take(--b, --d);
        if (a == b || c == d)
            continue;
        if (b - a > kIndexedLines || d - c > kIndexedLines) {
            walk(a, b, c, d);
            continue;
        }
        struct Seen {
            std::size_t oldCount = 0, oldAt = 0, newCount = 0, newAt = 0;
        };
        std::unordered_map<std::uint64_t, Seen> seen;
        for (std::size_t i = a; i < b; ++i) {
            auto &s = seen[was[i]];
            if (s.oldCount++ == 0)
                s.oldAt = i;
        }
        for (std::size_t j = c; j < d; ++j) {
            auto &s = seen[now[j]];
            if (s.newCount++ == 0)
                s.newAt = j;
        }
        // Unique lines in the new order; the longest run of them in the old order too (patience).
        std::vector<std::pair<std::size_t, std::size_t>> unique; // (new, old)
        for (std::size_t j = c; j < d; ++j) {
            const auto &s = seen[now[j]];
            if (s.oldCount == 1 && s.newCount == 1)
                unique.emplace_back(j, s.oldAt);
        }
        std::vector<std::size_t> tails, before(unique.size());
        for (std::size_t k = 0; k < unique.size(); ++k) {
            const auto at =
                std::lower_bound(tails.begin(), tails.end(), unique[k].second,
                                 [&](std::size_t t, std::size_t old) { return unique[t].second < old; });
            before[k] = at == tails.begin() ? SIZE_MAX : *(at - 1);
            if (at == tails.end())
                tails.push_back(k);
            else
                *at = k;
        }
        if (tails.empty()) {
            if (b - a == d - c) {
                for (std::size_t k = 0; k < b - a; ++k)
                    take(a + k, c + k);
            } else {
                for (std::size_t j = c; j < d; ++j)
                    if (const auto &s = seen[now[j]]; s.oldCount > 0)
                        take(s.oldAt, j);
            }
            continue;
        }
        std::vector<std::size_t> chain;
        for (std::size_t k = tails.back(); k != SIZE_MAX; k = before[k])
            chain.push_back(k);
        std::reverse(chain.begin(), chain.end());
        std::size_t oldAt = a, newAt = c;
        for (const std::size_t k : chain) {
            const auto [line, old] = unique[k];
            work.push_back({oldAt, old, newAt, line});
            take(old, line);
            oldAt = old + 1;
            newAt = line + 1;
        }
        work.push_back({oldAt, b, newAt, d});
    }

    // A line found nowhere around it may have been moved: one the file had once keeps its ending.
    // Only the lines not found are indexed, so that this costs what was added.
    std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>> once; // count, where
    for (std::size_t j = 0; j < now.size(); ++j)
        if (!found[j])
            once.emplace(now[j], std::pair<std::size_t, std::size_t>{0, 0});
    if (!once.empty()) {
        for (std::size_t i = 0; i < was.size(); ++i)
            if (const auto it = once.find(was[i]); it != once.end() && it->second.first++ == 0)
                it->second.second = i;
        for (std::size_t j = 0; j < now.size(); ++j)
            if (const auto it = once.find(now[j]); !found[j] && it->second.first == 1)
                take(it->second.second, j);
    }

    std::vector<bool> crlf;
    crlf.reserve(now.size());
    const bool lastEnds = endsWithFeed(text);
    const std::size_t ended = lastEnds ? now.size() : (now.empty() ? 0 : now.size() - 1);
    for (std::size_t j = 0; j < ended; ++j)
        crlf.push_back((taken[j] == Kind::none ? m_common : taken[j]) == Kind::crlf);
    return crlf;
}

std::optional<DiskState> diskStateOf(const fs::path &file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return stateOf(info);
}

DiskCheck compareWithDisk(const fs::path &file, const std::optional<DiskState> &known,
                          const ChunkedText &text, const FileFormat &format) {
    DiskCheck out{DiskChange::none, diskStateOf(file)};
    const auto &now = out.now;
    if (!now) {
        out.change = known ? DiskChange::gone : DiskChange::none;
        return out;
    }
    if (!known || now->device != known->device || now->inode != known->inode || now->size != known->size ||
        now->modified != known->modified) {
        out.change = DiskChange::content;
        return out;
    }
    if (now->changed == known->changed)
        return out;
    // Only the change time moved: a chmod, a link made or removed, or a rewrite that put the size and
    // the time back. The bytes tell which (a FIFO put in its place since is not waited on).
    auto opened = careful::open(file, {.maxSize = std::numeric_limits<std::uint64_t>::max()});
    if (!opened && opened.error().missing())
        return {DiskChange::gone, std::nullopt};
    if (!opened && opened.error().kind == careful::ReadFailure::Kind::system)
        return {DiskChange::metadataOnly, now};
    if (!opened) {
        out.change = DiskChange::content;
        return out;
    }
    SameBytes compared(opened->fd.get());
    encode(text, format, compared);
    const SameBytes::Found found = compared.finish();
    // Changed while it was read: whatever was compared, it is not what was known.
    if (!(stateOf(opened->info) == *now) || !(diskStateOf(file) == now)) {
        out.change = DiskChange::content;
        return out;
    }
    out.change = found == SameBytes::Found::differs ? DiskChange::content : DiskChange::metadataOnly;
    return out;
}

Result<OpenedFile, std::string> readEditorFile(const fs::path &file, const ReadOptions &options) {
    const std::string name = file.string();
    OpenedFile out;
    // Only a regular file is opened, and the opening never waits (see careful::open).
    auto opened = careful::open(file, {.maxSize = options.maxSize, .followLinks = options.followLinks});
    if (!opened) {
        const careful::ReadFailure &why = opened.error();
        if (why.missing() && options.followLinks)
            return out;
        if (why.kind == careful::ReadFailure::Kind::notRegular)
            return fail(name + " is " + careful::kindOf(why.mode) + ", not a file the editor opens");
        if (why.kind == careful::ReadFailure::Kind::tooLarge)
            return fail(name + " is too large to open here (" + byteCountText(why.size) +
                        "; the editor opens files up to " + byteCountText(options.maxSize) + ")");
        return fail("cannot open " + fileError(file, why.error));
    }
    const FileDescriptor in = std::move(opened->fd);
    const struct stat &info = opened->info;
    const DiskState disk = stateOf(info);

    // Read a chunk at a time: each is checked as UTF-8 (a character cut at its end waits for the
    // next), its "\r\n" made "\n" and recorded, and taken into the text's blocks.
    ChunkedText::Builder builder;
    std::vector<LineEndings::Kind> endings;
    std::vector<char> bytes(kReadChunk + 4);
    std::string taken;
    std::size_t carried = 0; // bytes of a sequence cut at the end of the last chunk
    std::uint64_t total = 0;
    bool pendingCR = false, first = true, atEnd = false;
    while (!atEnd) {
        const ssize_t n = ::read(in.get(), bytes.data() + carried, kReadChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read " + fileError(file, errno));
        atEnd = n == 0;
        total += std::uint64_t(n);
        if (total > options.maxSize)
            return fail(name + " is too large to open here (it grew past " + byteCountText(options.maxSize) +
                        " while being read)");
        std::size_t available = carried + std::size_t(n);
        if (first && available < 3 && !atEnd) {
            // Too little yet to tell whether it starts with a byte order mark.
            carried = available;
            continue;
        }
        const char *from = bytes.data();
        if (std::exchange(first, false) && available >= 3 && std::memcmp(from, "\xEF\xBB\xBF", 3) == 0) {
            out.format.byteOrderMark = true;
            from += 3;
            available -= 3;
        }
        const std::size_t whole = atEnd ? available : completeSequences(from, available);
        const std::string_view chunk(from, whole);
        if (!isValidUTF8(chunk))
            return fail(name + " is not UTF-8 text");
        if (!options.normalizeEndings) {
            builder.append(chunk);
        } else {
            taken.clear();
            for (const char c : chunk) {
                if (pendingCR) {
                    pendingCR = false;
                    if (c == '\n') {
                        taken += '\n';
                        endings.push_back(LineEndings::Kind::crlf);
                        continue;
                    }
                    taken += '\r';
                }
                if (c == '\r') {
                    pendingCR = true;
                } else {
                    taken += c;
                    if (c == '\n')
                        endings.push_back(LineEndings::Kind::lf);
                }
            }
            builder.append(taken);
        }
        // The cut sequence goes to the front for the next read.
        carried = available - whole;
        std::memmove(bytes.data(), from + whole, carried);
    }
    if (pendingCR)
        builder.append("\r");
    out.text = builder.finish();
    if (options.normalizeEndings)
        out.format.endings = LineEndings(out.text, endings);
    out.disk = disk;
    return out;
}

int writeUtf8(int fd, const ChunkedText &text) {
    char buffer[64 * 1024];
    Utf8Out out(fd, buffer, sizeof buffer);
    text.forEachPiece(0, text.size(), [&](std::string_view piece) { out.bytes(piece); });
    return out.flush();
}

Result<SavedFile, std::string> saveEditorFile(const fs::path &file, const ChunkedText &text,
                                              const FileFormat &format) {
    const std::string name = file.string();
    auto target = durable::realTarget(file);
    if (!target)
        return fail("cannot save " + name + ": " + target.error().text());
    struct stat old {};
    const bool exists = ::stat(target->c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return fail("cannot save " + fileError(file, errno));
    if (exists) {
        if (const std::string kind = careful::kindOf(old.st_mode); !kind.empty())
            return fail("cannot save " + name + ": it is " + kind);
        if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
            return fail(errno == EACCES ? name + " is read-only; not saved"
                                        : "cannot save " + fileError(file, errno));
    }
    const auto fill = [&](int fd) {
        std::vector<char> buffer(kWriteBuffer);
        Utf8Out writer(fd, buffer.data(), buffer.size());
        encode(text, format, writer);
        return writer.flush();
    };
    auto written = durable::write(*target, fill, {.prefix = durable::kSavePrefix, .followLinks = false});
    if (!written)
        return fail("cannot save " + name + ": " + written.error().text());
    SavedFile out{stateOf(written->info), {}};
    if (!written->inPlace.empty())
        out.warning = "saved " + name + " in place: " + written->inPlace;
    if (written->folderSyncError != 0)
        out.warning = "saved " + name + ", but its folder could not be synced (" +
                      errorText(written->folderSyncError) + "): a crash soon may bring the old file back";
    return out;
}

} // namespace tw::app
