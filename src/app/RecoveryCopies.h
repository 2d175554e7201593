// Recovery copies: the unsaved text of a document, written aside when the program is ended, so that
// the next opening can offer it back. A copy goes beside its file ("<file>.recovery", then
// "<file>.recovery.1" ... while earlier ones are still there) or, when that folder cannot take it
// (read-only, full, too many copies already, a name too long), into the application's data folder's
// Recovery/, then the cache folder's, then a folder of the user's own (0700; the copy 0600) in
// $XDG_RUNTIME_DIR, then in the temporary folder ($TMPDIR or /tmp).
// A copy is created exclusively and never through a symbolic link: a link planted under a copy's
// name is passed over, never written through, and never read back as a copy.
#pragma once

#include "app/EditorFile.h"
#include "base/Result.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::app {

namespace recovery {

// The copies a folder may hold for one file; more are not made there.
constexpr int kMaxCopies = 100;

struct Kept {
    std::filesystem::path path;
    // Why it is not beside the file; empty when it is.
    std::string whyElsewhere;
};

// The recovery copies of `file` (none: the untitled buffer), newest first, from every place a copy
// may go. Only regular files count: a link under a copy's name is not a copy. The temporaries a
// killed keeping left in those folders are removed. Any thread.
std::vector<std::filesystem::path> list(const std::optional<std::filesystem::path> &file);

// Writes `text` as a new recovery copy of `file` (whole or not at all: written under a temporary
// name, synced, then given its name without replacing anything). Fails with why for every place
// tried, when none could take it. Any thread.
Result<Kept, std::string> write(const std::optional<std::filesystem::path> &file, const ChunkedText &text);

// The unsaved text of `what` is in no file: says so on standard error and in the log with `why`
// (every place tried), and the process's exit status is not 0 from now (textLost()). Any thread.
void noteTextLost(const std::string &what, const std::string &why);
bool textLost();

// The text of the copy `copy`: a regular file, never read through a link, UTF-8. Any thread.
Result<ChunkedText, std::string> read(const std::filesystem::path &copy);

// The process ends now (the ending's deadline): every copy whose bytes are written and that is still
// being synced (a slow disk) is given its name at once, unsynced, so that it is found at the next
// opening (what is written outlives the process; only a crash of the system before the disk has it
// could lose it); a copy still being written is said lost on standard error. Allocates nothing but
// what a name takes; any thread, while the threads writing copies are stuck.
void nameUnfinished();

} // namespace recovery

// Holds the newest text of one document for whoever must keep it aside, on any thread: the window
// publishes each new text (a copy of its text, which shares its blocks: publishing costs a reference), and
// the program's ending writes the latest of every document as its recovery copy, from the main thread or from
// the ending's own thread while the main thread is stuck. The same text is kept once.
class RecoveryKeeper {
public:
    // Registers it among the documents the ending keeps. Main thread.
    RecoveryKeeper();
    ~RecoveryKeeper();
    RecoveryKeeper(const RecoveryKeeper &) = delete;
    RecoveryKeeper &operator=(const RecoveryKeeper &) = delete;

    // The document's file (none: untitled). Main thread.
    void setFile(std::optional<std::filesystem::path> file);
    // The document's text now, its revision, and whether it differs from what is saved. Cheap: call
    // on every edit. Main thread.
    void publish(ChunkedText text, int revision, bool unsaved);
    // Nothing may be written for this document any more (its file could not be read). Main thread.
    void disable();

    // Keeps the latest published text as a recovery copy unless it is saved or kept already; waits
    // for a keeping under way on another thread until `deadline`. Returns the copy (an empty path:
    // nothing to keep) or why it could not be kept. Any thread.
    Result<recovery::Kept, std::string>
    keep(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

    // Keeps every registered document's unsaved text (see keep()); logs each result. Any thread:
    // the ending's thread calls it while the main thread may be stuck.
    static void keepAll(std::chrono::steady_clock::time_point deadline);

private:
    struct Snapshot {
        std::optional<std::filesystem::path> file;
        std::optional<ChunkedText> text;
        int revision = -1;
        bool unsaved = false;
        bool disabled = false;
    };
    Snapshot snapshot() const;

    mutable std::mutex m_mutex;
    Snapshot m_snapshot;
    // One keeping at a time (a flag under a mutex, so that waiting for it can end at a deadline);
    // what it kept last, guarded by the flag.
    std::mutex m_keepingMutex;
    std::condition_variable m_keepingDone;
    bool m_keeping = false;
    int m_keptRevision = -1;
    std::optional<std::filesystem::path> m_keptFile;
    recovery::Kept m_kept;
};

} // namespace tw::app
