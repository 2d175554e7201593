#include "support/DurableWrite.h"

#include "support/FileError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace tw::durable {

namespace fs = std::filesystem;

namespace {

// The injected faults: for each call, its errno and how many calls of it are left before it fires.
struct FaultSlot {
    Fault fault;
    int left = 0; // counted down; fires from 1 down to -(times - 1) (every call past 1 when times is 0)
};
std::atomic<bool> g_anyFault{false};
std::atomic<bool> g_faultFired{false};
std::mutex g_faultMutex;
std::vector<FaultSlot> g_faults;

// Whether this call of `call` is to fail; sets errno when it is.
bool faulted(Call call) {
    if (!g_anyFault.load(std::memory_order_relaxed))
        return false;
    std::lock_guard lock(g_faultMutex);
    for (FaultSlot &slot : g_faults) {
        if (slot.fault.call != call)
            continue;
        const int left = slot.left--;
        if (left > 1 || (slot.fault.times > 0 && left <= -slot.fault.times + 1))
            return false;
        g_faultFired = true;
        errno = slot.fault.error;
        return true;
    }
    return false;
}

int sysOpenAt(int dir, const char *name, int flags, mode_t mode) {
    return faulted(Call::open) ? -1 : ::openat(dir, name, flags, mode);
}
ssize_t sysWrite(int fd, const void *data, std::size_t size) {
    return faulted(Call::write) ? -1 : ::write(fd, data, size);
}
int sysFsync(int fd) {
    return faulted(Call::fsync) ? -1 : ::fsync(fd);
}
// Closes `fd` (gone even when close() fails); 0 or the errno.
int sysClose(FileDescriptor &fd) {
    if (faulted(Call::close)) {
        const int error = errno;
        fd.reset();
        return error;
    }
    return fd.close();
}
int sysRenameAt(int dir, const char *from, const char *to, unsigned flags) {
    if (faulted(Call::rename))
        return -1;
    return flags == 0 ? ::renameat(dir, from, dir, to) : ::renameat2(dir, from, dir, to, flags);
}
int sysLinkAt(int dir, const char *from, const char *to) {
    return faulted(Call::link) ? -1 : ::linkat(dir, from, dir, to, 0);
}
int sysFchmod(int fd, mode_t mode) {
    return faulted(Call::fchmod) ? -1 : ::fchmod(fd, mode);
}
int sysFchown(int fd, uid_t uid, gid_t gid) {
    return faulted(Call::fchown) ? -1 : ::fchown(fd, uid, gid);
}
int sysFsetxattr(int fd, const char *name, const std::string &value) {
    return faulted(Call::fsetxattr) ? -1 : ::fsetxattr(fd, name, value.data(), value.size(), 0);
}

// What a file system without modes, owners or links answers.
bool unsupported(int error) {
    return error == ENOSYS || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
}

constexpr std::string_view kPrefixes[] = {kSavePrefix, kRecoveryPrefix, kWritePrefix};
constexpr std::size_t kRandomDigits = 16;
// The copies of a target's old text while it is written in place: "<name>.recovery", then ".1", ...
constexpr std::string_view kCopySuffix = ".recovery";
constexpr int kMaxCopies = 100;

std::string randomName(std::string_view prefix) {
    static thread_local std::mt19937_64 random{[] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    }()};
    char digits[kRandomDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(prefix) + digits;
}

Failure failure(Step step, int error, fs::path path) {
    return Failure{step, error, std::move(path), {}, {}};
}

fs::path folderOf(const fs::path &file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

FileDescriptor openFolder(const fs::path &folder) {
    return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool sameInode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---- extended attributes (the access control list among them) ----

// The names in a list as listxattr gives it; nothing when the file system has none.
std::vector<std::string> attributeNames(const std::function<ssize_t(char *, std::size_t)> &list, int &error) {
    error = 0;
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) {
            error = errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
            return {};
        }
        std::string names(std::size_t(size), '\0');
        const ssize_t n = size == 0 ? 0 : list(names.data(), names.size());
        if (n < 0 && errno == ERANGE)
            continue; // grew meanwhile
        if (n < 0) {
            error = errno;
            return {};
        }
        std::vector<std::string> out;
        for (std::size_t at = 0; at < std::size_t(n);) {
            const std::size_t end = names.find('\0', at);
            out.emplace_back(names, at, (end == std::string::npos ? std::size_t(n) : end) - at);
            at = end == std::string::npos ? std::size_t(n) : end + 1;
        }
        return out;
    }
    error = ERANGE;
    return {};
}

// An attribute's value; ENODATA when it is gone.
std::optional<std::string> attributeValue(const std::function<ssize_t(char *, std::size_t)> &get,
                                          int &error) {
    error = 0;
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            error = errno;
            return std::nullopt;
        }
        std::string value(std::size_t(size), '\0');
        const ssize_t n = size == 0 ? 0 : get(value.data(), value.size());
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0) {
            error = errno;
            return std::nullopt;
        }
        value.resize(std::size_t(n));
        return value;
    }
    error = ERANGE;
    return std::nullopt;
}

std::string attributeTitle(const std::string &name) {
    if (name == "system.posix_acl_access")
        return "its access control list";
    return "its extended attribute " + name;
}

// Gives the temporary `temp` the extended attributes of `old` (the file named `name` in `folder`,
// checked to be `oldInfo`) and takes away those `old` lacks (a default access control list of the
// folder, which would grant what the file did not). Empty when they are alike; else why not.
std::string carryAttributes(int folder, const std::string &name, const fs::path &path,
                            const struct stat &oldInfo, int temp) {
    // The old file is reached by a descriptor that needs no permission to read it (an access control
    // list can be read without); its attributes through the descriptor's name in /proc (by its path
    // where /proc is not there).
    FileDescriptor handle(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!handle || ::fstat(handle.get(), &info) != 0 || !sameInode(info, oldInfo))
        return "its extended attributes could not be read (it was replaced meanwhile)";
    std::string proc = "/proc/self/fd/" + std::to_string(handle.get());
    if (::access(proc.c_str(), F_OK) != 0)
        proc = path.string();
    int error = 0;
    const auto oldNames = attributeNames(
        [&](char *out, std::size_t size) { return ::listxattr(proc.c_str(), out, size); }, error);
    if (error != 0)
        return "its extended attributes could not be read (" + errorText(error) + ")";
    const auto newNames =
        attributeNames([&](char *out, std::size_t size) { return ::flistxattr(temp, out, size); }, error);
    for (const std::string &attribute : oldNames) {
        const auto value = attributeValue(
            [&](char *out, std::size_t size) {
                return ::getxattr(proc.c_str(), attribute.c_str(), out, size);
            },
            error);
        if (!value && error == ENODATA)
            continue; // removed meanwhile
        if (!value)
            return attributeTitle(attribute) + " could not be read (" + errorText(error) + ")";
        // The system may have given the new file the same already (a security label).
        const auto has = attributeValue(
            [&](char *out, std::size_t size) { return ::fgetxattr(temp, attribute.c_str(), out, size); },
            error);
        if (has && *has == *value)
            continue;
        if (sysFsetxattr(temp, attribute.c_str(), *value) != 0)
            return attributeTitle(attribute) + " could not be given to a new file (" + errorText(errno) + ")";
    }
    for (const std::string &attribute : newNames) {
        if (std::find(oldNames.begin(), oldNames.end(), attribute) != oldNames.end())
            continue;
        if (::fremovexattr(temp, attribute.c_str()) != 0 && errno != ENODATA)
            return "a new file would have " + attributeTitle(attribute).substr(4) +
                   ", which the file has not, and it could not be taken away (" + errorText(errno) + ")";
    }
    return {};
}

// Gives the temporary what the old file had: owner and group, extended attributes, then the mode
// (last: an owner's change clears the set-user-ID bits, and the mode rewrites the access control
// list's mask to what it was). Empty when it has all of it; a sentence saying what it could not
// have; or a failure of the disk.
Result<std::string, Failure> carryOver(int folder, const fs::path &path, const struct stat &old, int temp,
                                       const fs::path &tempPath) {
    struct stat now {};
    if (::fstat(temp, &now) != 0)
        return fail(failure(Step::mode, errno, tempPath));
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // A user cannot give a file away, but may keep a group he is in.
        if (sysFchown(temp, old.st_uid, old.st_gid) != 0)
            (void)sysFchown(temp, uid_t(-1), old.st_gid);
        if (::fstat(temp, &now) != 0)
            return fail(failure(Step::mode, errno, tempPath));
        // A file system without owners shows every file with the same ones: nothing is lost.
        if (now.st_uid != old.st_uid)
            return "a new file could not keep its owner (user " + std::to_string(old.st_uid) + ")";
        if (now.st_gid != old.st_gid)
            return "a new file could not keep its group (group " + std::to_string(old.st_gid) + ")";
    }
    if (std::string why = carryAttributes(folder, path.filename().string(), path, old, temp); !why.empty())
        return why;
    if (sysFchmod(temp, old.st_mode & 07777) != 0) {
        const int error = errno;
        if (!unsupported(error))
            return fail(failure(Step::mode, error, tempPath));
        // A file system without modes: the new file is as open as it is, which must be no wider.
        if (::fstat(temp, &now) != 0)
            return fail(failure(Step::mode, errno, tempPath));
        if ((now.st_mode & 0777 & ~(old.st_mode & 0777)) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(old.st_mode & 07777));
            return std::string("a new file could not be given its mode ") + mode + " (" + errorText(error) +
                   ")";
        }
    }
    return std::string();
}

// ---- in place ----

// Writes `fill` into the file named `name` in `folder` itself (it is `old`), after a copy of its old
// text is kept beside it, which goes once the file is whole again.
Result<Written, Failure> writeInPlace(int folder, const fs::path &target, const struct stat &old,
                                      const std::string &why, const Fill &fill, const Options &options) {
    const std::string name = target.filename().string();
    const fs::path where = folderOf(target);
    const auto failed = [&](Step step, int error, fs::path path, fs::path kept = {}) {
        Failure out = failure(step, error, std::move(path));
        out.inPlace = why;
        out.keptCopy = std::move(kept);
        return fail(std::move(out));
    };

    // The copy of the old text: written whole and synced before the file is touched.
    FileDescriptor source(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!source)
        return failed(Step::keep, errno, target);
    if (::fstat(source.get(), &info) != 0)
        return failed(Step::keep, errno, target);
    if (!sameInode(info, old))
        return failed(Step::keep, ESTALE, target);
    auto copy = Temporary::createAt(folder, where, options.prefix, 0600);
    if (!copy)
        return failed(Step::keep, copy.error().error, copy.error().path);
    if (const int error = copyAll(source.get(), copy->fd()))
        return failed(Step::keep, error, copy->path());
    source.reset();
    if (auto finished = copy->finish(); !finished)
        return failed(Step::keep, finished.error().error, finished.error().path);
    std::string copyName;
    for (int n = 0; n < kMaxCopies && copyName.empty(); ++n) {
        std::string candidate = name + std::string(kCopySuffix) + (n == 0 ? "" : "." + std::to_string(n));
        auto renamed = copy->rename(where / candidate, true);
        if (!renamed && renamed.error().error == EEXIST)
            continue;
        if (!renamed)
            return failed(Step::keep, renamed.error().error, renamed.error().path);
        copyName = std::move(candidate);
    }
    if (copyName.empty())
        return failed(Step::keep, EEXIST, where / (name + std::string(kCopySuffix)));
    const fs::path copyPath = where / copyName;
    const auto dropCopy = [&] {
        ::unlinkat(folder, copyName.c_str(), 0);
        (void)sysFsync(folder);
    };

    FileDescriptor out(
        ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out) {
        const int error = errno;
        dropCopy();
        return failed(Step::reopen, error, target);
    }
    if (::fstat(out.get(), &info) != 0 || !sameInode(info, old) || ::fcntl(out.get(), F_SETFL, 0) != 0) {
        const int error = sameInode(info, old) ? errno : ESTALE;
        dropCopy();
        return failed(Step::reopen, error, target);
    }
    // From here the file is changed: a failure puts the old text back from the copy.
    Step step = Step::write;
    int error = ::ftruncate(out.get(), 0) != 0 ? errno : 0;
    if (error == 0)
        error = fill(out.get());
    if (error == 0) {
        step = Step::sync;
        error = sysFsync(out.get()) != 0 ? errno : 0;
    }
    if (error == 0) {
        step = Step::close;
        error = sysClose(out);
    }
    if (error == 0) {
        Written done;
        done.path = target;
        done.inPlace = why;
        if (::fstatat(folder, name.c_str(), &done.info, 0) != 0)
            done.info = {};
        dropCopy();
        return done;
    }
    bool restored = false;
    FileDescriptor back(::openat(folder, copyName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!out)
        out.reset(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (back && out && ::ftruncate(out.get(), 0) == 0 && ::lseek(out.get(), 0, SEEK_SET) == 0 &&
        copyAll(back.get(), out.get()) == 0 && sysFsync(out.get()) == 0 && out.close() == 0)
        restored = true;
    if (restored) {
        dropCopy();
        return failed(step, error, target);
    }
    return failed(step, error, target, copyPath);
}

} // namespace

std::string_view describe(Step step) {
    switch (step) {
    case Step::resolve:
        return "following the link";
    case Step::open:
        return "creating a temporary file in";
    case Step::mode:
        return "giving the temporary file its mode";
    case Step::write:
        return "writing";
    case Step::sync:
        return "syncing";
    case Step::close:
        return "closing";
    case Step::rename:
        return "renaming the temporary file to";
    case Step::syncFolder:
        return "syncing the folder";
    case Step::keep:
        return "keeping a copy of the old text of";
    case Step::reopen:
        return "opening";
    case Step::kind:
        return "not replacing what is not a regular file:";
    }
    return "writing";
}

std::string Failure::text() const {
    std::string out = std::string(describe(step)) + " " + fileError(path, error);
    if (!inPlace.empty())
        out += " (writing it in place: " + inPlace + ")";
    if (!keptCopy.empty())
        out += "; the file may be cut short, its old text is kept in " + keptCopy.string();
    return out;
}

std::string_view callName(Call call) {
    switch (call) {
    case Call::open:
        return "open";
    case Call::write:
        return "write";
    case Call::fsync:
        return "fsync";
    case Call::close:
        return "close";
    case Call::rename:
        return "rename";
    case Call::fchmod:
        return "fchmod";
    case Call::fchown:
        return "fchown";
    case Call::fsetxattr:
        return "fsetxattr";
    case Call::link:
        return "link";
    }
    return "?";
}

void injectFaults(const std::vector<Fault> &faults) {
    std::lock_guard lock(g_faultMutex);
    g_anyFault = false;
    g_faultFired = false;
    g_faults.clear();
    for (const Fault &fault : faults)
        g_faults.push_back({fault, fault.nth});
    g_anyFault = !g_faults.empty();
}

void injectFault(std::optional<Fault> fault) {
    injectFaults(fault ? std::vector<Fault>{*fault} : std::vector<Fault>{});
}

bool faultFired() {
    return g_faultFired;
}

int writeAll(int fd, const void *data, std::size_t size) {
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = sysWrite(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        at += n;
        size -= std::size_t(n);
    }
    return 0;
}

int copyAll(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int error = writeAll(to, buffer.data(), std::size_t(n)))
            return error;
    }
}

bool isTemporaryName(std::string_view name) {
    for (const std::string_view prefix : kPrefixes) {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomDigits)
            continue;
        const std::string_view digits = name.substr(prefix.size());
        bool hex = true;
        for (const char c : digits)
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (hex)
            return true;
    }
    return false;
}

Result<Temporary, Failure> Temporary::create(const fs::path &folder, std::string_view prefix, mode_t mode) {
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    const FileDescriptor dir = openFolder(where);
    if (!dir)
        return fail(failure(Step::open, errno, where));
    return createAt(dir.get(), where, prefix, mode);
}

Result<Temporary, Failure> Temporary::createAt(int folderFd, const fs::path &folder, std::string_view prefix,
                                               mode_t mode) {
    Temporary out;
    out.m_folder.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!out.m_folder)
        return fail(failure(Step::open, errno, folder));
    for (int tries = 0; tries < 100 && !out.m_fd; ++tries) {
        std::string name = randomName(prefix);
        out.m_fd.reset(sysOpenAt(out.m_folder.get(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (out.m_fd) {
            // Ours from now: removed at the end unless named.
            out.m_path = folder / name;
            out.m_name = std::move(name);
        } else if (errno != EEXIST) {
            return fail(failure(Step::open, errno, folder));
        }
    }
    if (!out.m_fd)
        return fail(failure(Step::open, EEXIST, folder));
    // Locked while it lives: a leftover is one nobody holds. A second descriptor keeps the lock
    // past the checked close, until the rename.
    out.m_lock.reset(::fcntl(out.m_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (out.m_lock)
        ::flock(out.m_lock.get(), LOCK_EX | LOCK_NB);
    return out;
}

Temporary::Temporary(Temporary &&other) noexcept
    : m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)), m_path(std::move(other.m_path)),
      m_fd(std::move(other.m_fd)), m_lock(std::move(other.m_lock)),
      m_named(std::exchange(other.m_named, true)) {}

Temporary::~Temporary() {
    m_fd.reset();
    // In the folder it was made in, wherever that folder is now.
    if (!m_named && !m_name.empty() && m_folder)
        ::unlinkat(m_folder.get(), m_name.c_str(), 0);
}

Result<void, Failure> Temporary::finish() {
    if (sysFsync(m_fd.get()) != 0)
        return fail(failure(Step::sync, errno, m_path));
    if (const int error = sysClose(m_fd))
        return fail(failure(Step::close, error, m_path));
    return {};
}

Result<int, Failure> Temporary::rename(const fs::path &target, bool noReplace) {
    const std::string name = target.filename().string();
    const int dir = m_folder.get();
    const int renamed = noReplace ? renameWithoutReplacing(dir, m_name.c_str(), name.c_str())
                        : sysRenameAt(dir, m_name.c_str(), name.c_str(), 0) != 0 ? errno
                                                                                 : 0;
    if (renamed != 0)
        return fail(failure(Step::rename, renamed, target));
    m_named = true;
    m_lock.reset();
    // A file system that cannot sync a folder has nothing to sync.
    const int error = sysFsync(dir) != 0 ? errno : 0;
    return error == EINVAL ? 0 : error;
}

int renameWithoutReplacing(int dir, const char *from, const char *to) {
    if (sysRenameAt(dir, from, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that kind of rename: a new link never replaces either.
    if (sysLinkAt(dir, from, to) == 0) {
        ::unlinkat(dir, from, 0);
        return 0;
    }
    if (!unsupported(errno))
        return errno;
    // Nor links: the name is claimed by creating it exclusively, then taken over.
    FileDescriptor claim(::openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim)
        return errno;
    claim.reset();
    if (sysRenameAt(dir, from, to, 0) != 0) {
        const int error = errno;
        ::unlinkat(dir, to, 0);
        return error;
    }
    return 0;
}

int syncFolder(const fs::path &folder) {
    FileDescriptor dir = openFolder(folder);
    if (!dir)
        return errno;
    const int error = sysFsync(dir.get()) != 0 ? errno : 0;
    // A file system that cannot sync a folder has nothing to sync.
    return error == EINVAL ? 0 : error;
}

Result<void, Failure> syncTree(const fs::path &root) {
    std::vector<fs::path> work{root};
    while (!work.empty()) {
        const fs::path at = std::move(work.back());
        work.pop_back();
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0)
            return fail(failure(Step::sync, errno, at));
        if (S_ISLNK(info.st_mode))
            continue;
        if (S_ISDIR(info.st_mode)) {
            std::error_code ec;
            for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
                work.push_back(it->path());
            if (ec)
                return fail(failure(Step::sync, ec.value(), at));
            if (const int error = syncFolder(at))
                return fail(failure(Step::syncFolder, error, at));
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue;
        const FileDescriptor fd(::open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return fail(failure(Step::sync, errno, at));
        if (sysFsync(fd.get()) != 0)
            return fail(failure(Step::sync, errno, at));
    }
    return {};
}

Result<fs::path, Failure> realTarget(const fs::path &path) {
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return target;
            return fail(failure(Step::resolve, errno, target));
        }
        if (!S_ISLNK(info.st_mode))
            return target;
        std::string link(std::size_t(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0)
            return fail(failure(Step::resolve, errno, target));
        link.resize(std::size_t(n));
        const fs::path next(link);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return fail(failure(Step::resolve, ELOOP, path));
}

int removeLeftovers(const fs::path &folder) {
    const FileDescriptor dir = openFolder(folder.empty() ? fs::path(".") : folder);
    if (!dir)
        return 0;
    DIR *listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    int removed = 0;
    if (listing) {
        while (const dirent *entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (!isTemporaryName(name))
                continue;
            struct stat info {};
            if (::fstatat(dir.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode))
                continue;
            const FileDescriptor fd(
                ::openat(dir.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd)
                continue;
            struct stat opened {};
            // Nobody holds it: its writer is gone. The name is checked to be still the file locked.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &opened) == 0 &&
                ::fstatat(dir.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameInode(info, opened) && ::unlinkat(dir.get(), entry->d_name, 0) == 0)
                ++removed;
        }
        ::closedir(listing);
    }
    return removed;
}

Result<Written, Failure> write(const fs::path &target, const Fill &fill, const Options &options) {
    fs::path real = target;
    if (options.followLinks) {
        auto resolved = realTarget(target);
        if (!resolved)
            return fail(resolved.error());
        real = std::move(*resolved);
    }
    const fs::path folder = folderOf(real);
    const std::string name = real.filename().string();
    const FileDescriptor dir = openFolder(folder);
    if (!dir)
        return fail(failure(Step::open, errno, folder));
    struct stat old {};
    const bool exists = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder, a device or a FIFO a link leads to is never replaced by a file.
    if (exists && !S_ISREG(old.st_mode) && !(S_ISLNK(old.st_mode) && !options.followLinks))
        return fail(failure(Step::kind, S_ISDIR(old.st_mode) ? EISDIR : EINVAL, real));
    const bool keepsWhatItHad = exists && S_ISREG(old.st_mode) && !options.noReplace && !options.mode;
    // Other names of the file would keep showing the old text after a rename.
    if (keepsWhatItHad && old.st_nlink > 1)
        return writeInPlace(dir.get(), real, old,
                            "it has other names (hard links), which a new file would leave on the old text",
                            fill, options);
    auto made =
        Temporary::createAt(dir.get(), folder, options.prefix, keepsWhatItHad ? 0600 : options.newMode);
    if (!made)
        return fail(made.error());
    std::optional<Temporary> temp(std::move(*made));
    if (options.mode) {
        if (sysFchmod(temp->fd(), *options.mode & 07777) != 0)
            return fail(failure(Step::mode, errno, temp->path()));
    } else if (keepsWhatItHad) {
        auto carried = carryOver(dir.get(), real, old, temp->fd(), temp->path());
        if (!carried)
            return fail(carried.error());
        if (!carried->empty()) {
            temp.reset();
            return writeInPlace(dir.get(), real, old, *carried, fill, options);
        }
    }
    if (const int error = fill(temp->fd()))
        return fail(failure(Step::write, error, temp->path()));
    if (auto finished = temp->finish(); !finished)
        return fail(finished.error());
    auto renamed = temp->rename(real, options.noReplace);
    if (!renamed)
        return fail(renamed.error());
    Written out;
    out.path = real;
    out.folderSyncError = *renamed;
    if (::fstatat(dir.get(), name.c_str(), &out.info, 0) != 0)
        out.info = {};
    return out;
}

Result<Written, Failure> write(const fs::path &target, std::string_view bytes, const Options &options) {
    return write(
        target, [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); }, options);
}

} // namespace tw::durable
