#include "support/DurableWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tw::durable {

namespace fs = std::filesystem;

namespace {

// The injected fault: which call, its errno, and how many calls of it are left before it fires.
std::atomic<int> g_faultCall{-1};
std::atomic<int> g_faultError{0};
std::atomic<int> g_faultLeft{0};
std::atomic<int> g_faultTimes{0};
std::atomic<bool> g_faultFired{false};

// Whether this call of `call` is to fail; sets errno when it is.
bool faulted(Call call) {
    if (g_faultCall.load(std::memory_order_relaxed) != int(call))
        return false;
    // Counted down past the nth: the calls from then on fail while within `times` (0: all).
    const int left = g_faultLeft.fetch_sub(1);
    const int times = g_faultTimes.load();
    if (left > 1 || (times > 0 && left <= -times + 1))
        return false;
    g_faultFired = true;
    errno = g_faultError.load();
    return true;
}

int sysOpen(const char *path, int flags, mode_t mode) {
    return faulted(Call::open) ? -1 : ::open(path, flags, mode);
}
ssize_t sysWrite(int fd, const void *data, std::size_t size) {
    return faulted(Call::write) ? -1 : ::write(fd, data, size);
}
int sysFsync(int fd) {
    return faulted(Call::fsync) ? -1 : ::fsync(fd);
}
int sysClose(int fd) {
    if (faulted(Call::close)) {
        // The descriptor is gone even when close() fails.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return ::close(fd);
}
int sysRename(const char *from, const char *to, unsigned flags) {
    if (faulted(Call::rename))
        return -1;
    return flags == 0 ? ::rename(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int sysFchmod(int fd, mode_t mode) {
    return faulted(Call::fchmod) ? -1 : ::fchmod(fd, mode);
}

constexpr std::string_view kPrefixes[] = {kSavePrefix, kRecoveryPrefix, kWritePrefix};
constexpr std::size_t kRandomDigits = 16;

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
    return Failure{step, error, std::move(path)};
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
    }
    return "writing";
}

std::string Failure::text() const {
    return std::string(describe(step)) + " " + path.string() + ": " + std::strerror(error);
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
    }
    return "?";
}

void injectFault(std::optional<Fault> fault) {
    g_faultCall = -1;
    g_faultFired = false;
    if (!fault)
        return;
    g_faultError = fault->error;
    g_faultLeft = fault->nth;
    g_faultTimes = fault->times;
    g_faultCall = int(fault->call);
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
    Temporary out;
    for (int tries = 0; tries < 100 && out.m_fd < 0; ++tries) {
        fs::path name = where / randomName(prefix);
        out.m_fd = sysOpen(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (out.m_fd >= 0)
            out.m_path = std::move(name); // ours from now: removed at the end unless named
        else if (errno != EEXIST)
            return fail(failure(Step::open, errno, where));
    }
    if (out.m_fd < 0)
        return fail(failure(Step::open, EEXIST, where));
    // Locked while it lives: a leftover is one nobody holds. A second descriptor keeps the lock
    // past the checked close, until the rename.
    out.m_lock = ::fcntl(out.m_fd, F_DUPFD_CLOEXEC, 0);
    if (out.m_lock >= 0)
        ::flock(out.m_lock, LOCK_EX | LOCK_NB);
    return out;
}

Temporary::Temporary(Temporary &&other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)),
      m_lock(std::exchange(other.m_lock, -1)), m_named(std::exchange(other.m_named, true)) {}

Temporary::~Temporary() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_named && !m_path.empty())
        ::unlink(m_path.c_str());
    if (m_lock >= 0)
        ::close(m_lock);
}

Result<void, Failure> Temporary::finish() {
    if (sysFsync(m_fd) != 0)
        return fail(failure(Step::sync, errno, m_path));
    if (sysClose(std::exchange(m_fd, -1)) != 0)
        return fail(failure(Step::close, errno, m_path));
    return {};
}

Result<int, Failure> Temporary::rename(const fs::path &target, bool noReplace) {
    if (sysRename(m_path.c_str(), target.c_str(), noReplace ? RENAME_NOREPLACE : 0) != 0) {
        const int error = errno;
        if (!noReplace || (error != EINVAL && error != ENOSYS))
            return fail(failure(Step::rename, error, target));
        // A file system without that kind of rename: a new link never replaces either.
        if (::link(m_path.c_str(), target.c_str()) != 0)
            return fail(failure(Step::rename, errno, target));
        ::unlink(m_path.c_str());
    }
    m_named = true;
    if (m_lock >= 0)
        ::close(std::exchange(m_lock, -1));
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    return syncFolder(folder);
}

int syncFolder(const fs::path &folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    int error = sysFsync(dir) != 0 ? errno : 0;
    ::close(dir);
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
        const int fd = ::open(at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(failure(Step::sync, errno, at));
        const int error = sysFsync(fd) != 0 ? errno : 0;
        ::close(fd);
        if (error != 0)
            return fail(failure(Step::sync, error, at));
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
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    DIR *listing = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    int removed = 0;
    if (listing) {
        while (const dirent *entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (!isTemporaryName(name))
                continue;
            struct stat info {};
            if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
                continue;
            const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat opened {};
            // Nobody holds it: its writer is gone. The name is checked to be still the file locked.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                ::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                info.st_ino == opened.st_ino && info.st_dev == opened.st_dev &&
                ::unlinkat(dir, entry->d_name, 0) == 0)
                ++removed;
            ::close(fd);
        }
        ::closedir(listing);
    }
    ::close(dir);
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
    struct stat old {};
    const bool exists = ::lstat(real.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const fs::path folder = real.parent_path().empty() ? fs::path(".") : real.parent_path();
    auto temp = Temporary::create(folder, options.prefix, exists ? 0600 : options.newMode);
    if (!temp)
        return fail(temp.error());
    if (options.mode) {
        if (sysFchmod(temp->fd(), *options.mode & 07777) != 0)
            return fail(failure(Step::mode, errno, temp->path()));
    } else if (exists) {
        if (sysFchmod(temp->fd(), old.st_mode & 07777) != 0)
            return fail(failure(Step::mode, errno, temp->path()));
        // The owner stays where the system lets it (root writing a user's file); a user cannot give
        // a file away, and a group the user is in is kept.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(temp->fd(), old.st_uid, old.st_gid) != 0 &&
            ::fchown(temp->fd(), uid_t(-1), old.st_gid) != 0) {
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
    if (::stat(real.c_str(), &out.info) != 0)
        out.info = {};
    return out;
}

Result<Written, Failure> write(const fs::path &target, std::string_view bytes, const Options &options) {
    return write(
        target, [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); }, options);
}

} // namespace tw::durable
