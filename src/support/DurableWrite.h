// Writing a file the user owns or reads back so that it is on disk whole or not changed at all: the
// bytes go to a new file beside the target under an unpredictable name (created exclusively, never
// through a link), which is given what the target had (owner and group where the system lets it,
// mode, access control list and other extended attributes) before any byte is written, every write
// and close is checked, the file is synced, renamed over the target (through a symbolic link to the
// file it names) and the folder synced. Every step works in the folder as it was opened, so that a
// folder renamed meanwhile still loses its temporary. On any failure the temporary file is removed
// and the step and errno that failed are returned. A temporary left by a killed process is removed
// at the next open of that file or folder (removeLeftovers).
//
// A target a new file cannot stand in for is written in place instead, after a copy of its old text
// is kept beside it: one with other names (hard links, which a rename would leave on the old text),
// or one whose owner, group, access control list or another extended attribute the new file could
// not be given (a new file would show other people what the old one did not, or lose what it
// holds). The result says so (Written::inPlace); the copy goes once the file is whole again, and
// stays, named in the failure, should the file be left torn. A file system without modes, owners or
// links (ENOSYS, EPERM, EOPNOTSUPP) does not stop a write whose new file is no wider than the old.
//
// Every writer of the user's files goes through here: the stand-in editor's save, recovery copies,
// the settings and their data files, the accept record, the extension's --file, downloads, the
// Trash's copy across file systems and its info files, the launch-at-login entry and the language
// server's installed version.
#pragma once

#include "base/Result.h"
#include "support/FileDescriptor.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::durable {

// The steps of a write, for the failure's message.
enum class Step : std::uint8_t {
    resolve,
    open,
    mode,
    write,
    sync,
    close,
    rename,
    syncFolder,
    keep,
    reopen,
    kind
};
// "opening a temporary file beside", "writing", ...: what the step was doing, for a message.
std::string_view describe(Step step);

struct Failure {
    Step step = Step::open;
    int error = 0;
    // The file (or folder) the failed step worked on.
    std::filesystem::path path;
    // Written in place: why a new file could not stand in for it (see Written::inPlace).
    std::string inPlace;
    // Written in place and left torn: the copy of its old text, kept. Empty when the file is as it was.
    std::filesystem::path keptCopy;
    // "writing /home/u/.tw-save-3f…: No space left on device".
    std::string text() const;
};

// The prefixes of the temporaries this unit makes; nothing else starts with them. A name is the
// prefix and 16 hexadecimal digits.
inline constexpr std::string_view kSavePrefix = ".tw-save-";
inline constexpr std::string_view kRecoveryPrefix = ".tw-recovery-";
inline constexpr std::string_view kWritePrefix = ".tw-write-";

struct Options {
    // The temporary's name starts with this (one of the prefixes above).
    std::string_view prefix = kWritePrefix;
    // The mode of a file that did not exist (the umask applies); an existing file keeps its own mode,
    // owner, group, access control list and extended attributes (or is written in place).
    mode_t newMode = 0666;
    // When set, the file gets exactly this mode, whatever it had and whatever the umask (a copy).
    std::optional<mode_t> mode;
    // A symbolic link at the target is written through (the link stays); else it is replaced.
    bool followLinks = true;
    // The target is given its name only when nothing is there (not even a link): fails with EEXIST.
    bool noReplace = false;
};

struct Written {
    // The file written: the target, or the file its links name.
    std::filesystem::path path;
    // What it is after the write.
    struct stat info {};
    // The rename is done (the new bytes are the file's), but the folder could not be synced: a
    // crash soon after may still bring the old file back. 0 when it was synced.
    int folderSyncError = 0;
    // Written in place, not replaced: why, for the user ("it has other names (hard links), which a
    // new file would leave on the old text"). Empty when it was replaced.
    std::string inPlace;
};

// Writes its content to `fd` (through writeAll), returning 0 or the errno that failed.
using Fill = std::function<int(int fd)>;

// Replaces (or creates) `target` with what `fill` writes, as said at the top. Any thread.
Result<Written, Failure> write(const std::filesystem::path &target, const Fill &fill,
                               const Options &options = {});
Result<Written, Failure> write(const std::filesystem::path &target, std::string_view bytes,
                               const Options &options = {});

// A temporary file beside a target, for a writer that makes its content over time (a download) or
// names it itself (a series of recovery copies). Removed at its end unless given a name.
class Temporary {
public:
    // Creates a new temporary in `folder` with `mode` (the umask applies) and holds it locked, so that
    // removeLeftovers passes it over while it lives.
    static Result<Temporary, Failure> create(const std::filesystem::path &folder, std::string_view prefix,
                                             mode_t mode);
    // The same in the folder open as `folderFd` (which it duplicates); `folder` names it in messages.
    static Result<Temporary, Failure> createAt(int folderFd, const std::filesystem::path &folder,
                                               std::string_view prefix, mode_t mode);
    Temporary(Temporary &&other) noexcept;
    Temporary &operator=(Temporary &&) = delete;
    ~Temporary();

    int fd() const { return m_fd.get(); }
    const std::filesystem::path &path() const { return m_path; }
    // Syncs and closes it, both checked.
    Result<void, Failure> finish();
    // After finish(): gives it the name of `target` in its own folder (see Options::noReplace; a
    // file system without links or such a rename claims the name with an exclusive creation), then
    // syncs the folder; the folder's failure is told in the result, not as a failure (the rename is
    // done).
    Result<int, Failure> rename(const std::filesystem::path &target, bool noReplace);

private:
    Temporary() = default;
    // The folder as it was opened: every step works in it, wherever it is by then.
    FileDescriptor m_folder;
    std::string m_name;
    std::filesystem::path m_path;
    FileDescriptor m_fd;
    // A second descriptor of the same open file: it keeps the lock until the rename is done.
    FileDescriptor m_lock;
    bool m_named = false;
};

// Syncs `folder` (a folder whose file system cannot sync one counts as synced); 0 or the errno.
int syncFolder(const std::filesystem::path &folder);

// Gives the file `from` the name `to` only while no file has that name (both in the folder open as
// `dir`, or paths with AT_FDCWD): 0, or the errno (EEXIST: the name is taken). A file system without
// such a rename makes a new link instead, and one without links claims the name by creating it
// exclusively, then takes it over. Allocates nothing (the ending's last resort calls it).
int renameWithoutReplacing(int dir, const char *from, const char *to);

// Syncs every file and folder below `root` and itself (a copy before its source is removed); the
// first failure. Links are not followed.
Result<void, Failure> syncTree(const std::filesystem::path &root);

// `path` through its symbolic links to the file a write changes (which need not exist).
Result<std::filesystem::path, Failure> realTarget(const std::filesystem::path &path);

// Removes the temporaries of ours in `folder` that no living process holds (left by a process killed
// while writing); never anything else, never through a link. How many went. Any thread.
int removeLeftovers(const std::filesystem::path &folder);

// Whether `name` is one of this unit's temporaries' names.
bool isTemporaryName(std::string_view name);

// Writes all of `size` bytes to `fd`, again after EINTR; 0 or the errno (EIO for a write of none).
int writeAll(int fd, const void *data, std::size_t size);
// Copies what `from` holds from where it stands to its end to `to` (through writeAll); 0 or the errno.
int copyAll(int from, int to);

// Tests: the system calls this unit makes can be made to fail. The `nth` call (1: the next one) of
// `call` made through this unit from now fails with `error`, and the `times - 1` calls of it after
// that (0: every one after it); none clears it. Process-wide, as the system calls are.
enum class Call : std::uint8_t { open, write, fsync, close, rename, fchmod, fchown, fsetxattr, link };
struct Fault {
    Call call;
    int error;
    int nth = 1;
    int times = 1;
};
void injectFault(std::optional<Fault> fault);
// Several at once, each of its own call (a file system that lacks two things).
void injectFaults(const std::vector<Fault> &faults);
// Whether an injected fault has fired.
bool faultFired();
std::string_view callName(Call call);

} // namespace tw::durable
