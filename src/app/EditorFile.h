// Reading and writing the stand-in editor's documents so that nothing the user typed, nor what was on
// disk, is lost: only regular files are read, without ever blocking on a pipe or a device; a save
// reaches the disk whole (written, flushed, synced, then renamed over the old file) or leaves the old
// file as it was; and what a file was beyond its text (its byte order mark, each line's ending, its
// mode and owner) is written back as it was read. The editor's text has "\n" between lines only.
#pragma once

#include "base/ChunkedText.h"
#include "base/Result.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

// The largest file the editor opens, in bytes: the text costs about the file's size (it is held as
// UTF-8), and the accessibility value, read whole by the program, as much again while it is read.
constexpr std::uint64_t kMaxEditorFileSize = std::uint64_t(1) << 30;

// Which file a path names and what it was when last seen. A different file (a rename over it, a
// checkout), size or modification time is a change of its content; the change time (st_ctim) moves
// with any change, of the content or only of the file's mode, owner or links, and no program can set
// it back: a change that keeps the size and puts the modification time back still moves it.
struct DiskState {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0; // nanoseconds since 1970
    std::int64_t changed = 0;  // the inode's change time, nanoseconds since 1970
    bool operator==(const DiskState &) const = default;
};

// How each line of a file ended when it was read, so that a save gives every line it did not change
// its ending back and new lines the file's most common one. A file whose lines all end alike keeps
// only that; a file of mixed endings keeps a hash of each line to find its lines again in the text
// being saved.
class LineEndings {
public:
    enum class Kind : std::uint8_t { lf, crlf, none };

    // Every line ends with "\n" (a new file, an untitled buffer).
    LineEndings() = default;
    // Made by reading: `endings` holds the ending of each line of `text` (an LF-only text) that ends
    // with "\n", in order.
    LineEndings(const ChunkedText &text, const std::vector<Kind> &endings);

    // What new lines end with: the ending most lines had ("\n" on a tie or with no line at all).
    Kind common() const { return m_common; }
    bool mixed() const { return !m_hashes.empty(); }

    // For each line of `text` (LF-only) that ends with "\n", in order, whether it is written with
    // "\r\n". Unchanged lines (found again by their text around what was changed) keep their own
    // ending. Empty when every line takes common().
    std::vector<bool> plan(const ChunkedText &text) const;

private:
    Kind m_common = Kind::lf;
    // When mixed: a hash of each line as read (without its ending) and its ending; the last line has
    // `none` when the text does not end with "\n".
    std::vector<std::uint64_t> m_hashes;
    std::vector<Kind> m_endings;
};

// What the file was beyond its text.
struct FileFormat {
    bool byteOrderMark = false;
    LineEndings endings;
};

struct OpenedFile {
    ChunkedText text;
    FileFormat format;
    // None when there was no file: it is created on saving.
    std::optional<DiskState> disk;
};

struct ReadOptions {
    // A symbolic link is followed (the user's file); else a link is refused (a recovery copy).
    bool followLinks = true;
    // "\r\n" becomes "\n" (and is recorded); else the text is taken as it is.
    bool normalizeEndings = true;
    std::uint64_t maxSize = kMaxEditorFileSize;
};

// Reads `file` as UTF-8 text. Anything but a regular file (a folder, a FIFO, a device, a socket) is
// refused without being opened for long and without waiting on it; a missing file gives an empty
// text and no disk state. The text is checked as it is read and taken as it is, UTF-8, into its
// blocks (a file costs about its size, never its bytes and its text whole at once). A leading byte order mark
// and "\r\n" endings are taken out and recorded in the format. Fails with a sentence for the user.
// Any thread.
Result<OpenedFile, std::string> readEditorFile(const std::filesystem::path &file,
                                               const ReadOptions &options = {});

struct SavedFile {
    // The file's state after the save: it is the editor's own from now.
    DiskState disk;
    // Saved, but the folder could not be synced (a crash soon may bring the old file back), or saved
    // in place (see durable::write): why, for the user; empty when it was replaced and all went to disk.
    std::string warning;
};

// Saves `text` (LF-only) to `file` with `format` through durable::write: written beside it under a
// temporary name, synced and closed, every result checked, then renamed over it and the folder
// synced. A symbolic link is written through (the link stays). An existing file keeps its mode,
// owner, group, access control list and extended attributes, or is written in place after a copy of
// its old text (hard links kept); a file not writable by the user is refused as read-only. On
// any failure the old file is left whole and no temporary file stays; the error is a sentence for
// the user. Any thread.
Result<SavedFile, std::string> saveEditorFile(const std::filesystem::path &file, const ChunkedText &text,
                                              const FileFormat &format);

// The state of the file `file` names now (links followed); none when there is none.
std::optional<DiskState> diskStateOf(const std::filesystem::path &file);

// What became of a file since it was read or saved last.
enum class DiskChange : std::uint8_t {
    none,         // the same file, as it was
    metadataOnly, // its mode, owner or links changed, or its times were touched: its bytes are as they were
    content,      // it may hold other bytes: written, replaced by another file, or made where none was
    gone,         // no file is there any more
};

struct DiskCheck {
    DiskChange change = DiskChange::none;
    // The file's state now; none when it is gone.
    std::optional<DiskState> now;
};

// Compares what `file` names now with `known`, its state when `text` was read from it or saved to it
// with `format` (none: there was no file). A different file, size or modification time is a change of
// content. Only when nothing but the change time moved are the file's bytes read, and compared with
// what `text` makes with `format`: a file that cannot be read then (made write-only, say) is taken as
// unchanged, as its size and times say. Any thread; reads the disk.
DiskCheck compareWithDisk(const std::filesystem::path &file, const std::optional<DiskState> &known,
                          const ChunkedText &text, const FileFormat &format);

// Writes `text` to `fd` as UTF-8 with "\n" endings, nothing else, a block at a time (no copy of the
// whole); 0 or the errno of the write that failed. Allocates nothing: callable while the rest of the
// process is stuck. Any thread.
int writeUtf8(int fd, const ChunkedText &text);

} // namespace tw::app
