#include "app/RecoveryCopies.h"

#include "support/Logger.h"
#include "support/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::app {

namespace fs = std::filesystem;

namespace recovery {
namespace {

// A stable hash of a path (the same in every run), to name its copies in the data folder.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Where a document's copies go when its own folder cannot take them, by name: "Untitled.recovery" for
// the untitled buffer, else the file's name (shortened) and a hash of its whole path.
fs::path dataFolderBase(const std::optional<fs::path> &file) {
    const fs::path folder = paths::applicationSupport();
    if (!file)
        return folder / "Untitled.recovery";
    std::string name = file->filename().string();
    if (name.size() > 100) {
        name.resize(100);
        // Never half a character.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0)
            name.pop_back();
    }
    char hash[24];
    std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(fnv1a(file->string())));
    return folder / "Recovery" / (name + hash + ".recovery");
}

std::vector<fs::path> bases(const std::optional<fs::path> &file) {
    std::vector<fs::path> out;
    if (file)
        out.emplace_back(file->string() + ".recovery");
    out.push_back(dataFolderBase(file));
    return out;
}

fs::path numbered(const fs::path &base, int n) {
    return n == 0 ? base : fs::path(base.string() + "." + std::to_string(n));
}

// Gives the written temporary file `temp` the first free name of `base`'s series, never replacing
// anything there (a link under that name included); 0 or why not.
int giveName(const fs::path &temp, const fs::path &base, fs::path &named) {
    for (int n = 0; n < kMaxCopies; ++n) {
        const fs::path name = numbered(base, n);
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
            named = name;
            return 0;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without that kind of rename: a new link never replaces either.
        if (::link(temp.c_str(), name.c_str()) == 0) {
            ::unlink(temp.c_str());
            named = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EMLINK;
}

std::string reason(int error) {
    return error == EMLINK ? std::string("too many recovery copies are there already") : std::strerror(error);
}

// Writes `text` into a new copy of the series `base`; 0 or why not.
int writeInto(const fs::path &base, const ChunkedText &text, fs::path &named) {
    const fs::path folder = base.parent_path();
    static thread_local std::mt19937_64 random{std::random_device{}()};
    fs::path temp;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        char name[40];
        std::snprintf(name, sizeof name, ".tw-recovery-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        temp = folder / name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int error = writeUtf8(fd, text);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0)
        error = giveName(temp, base, named);
    if (error != 0) {
        ::unlink(temp.c_str());
        return error;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

} // namespace

std::vector<fs::path> list(const std::optional<fs::path> &file) {
    std::vector<std::pair<std::int64_t, fs::path>> found;
    for (const fs::path &base : bases(file)) {
        for (int n = 0; n < kMaxCopies; ++n) {
            const fs::path copy = numbered(base, n);
            struct stat info {};
            if (::lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                found.emplace_back(std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                                   copy);
        }
    }
    // Times within the clock's grain tie: of two copies of one series, the later number was made later.
    std::reverse(found.begin(), found.end());
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto &entry : found)
        out.push_back(std::move(entry.second));
    return out;
}

Result<Kept, std::string> write(const std::optional<fs::path> &file, const ChunkedText &text) {
    std::string failures;
    std::string whyElsewhere;
    const std::vector<fs::path> series = bases(file);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const fs::path &base = series[i];
        const bool beside = file && i == 0;
        if (!beside) {
            std::error_code ec;
            fs::create_directories(base.parent_path(), ec);
        }
        fs::path named;
        const int error = writeInto(base, text, named);
        if (error == 0)
            return Kept{named, whyElsewhere};
        const std::string where = beside ? "beside " + file->string() : "in " + base.parent_path().string();
        if (beside)
            whyElsewhere = "it could not go beside the file: " + reason(error);
        failures += (failures.empty() ? "" : "; ") + where + ": " + reason(error);
    }
    return fail(failures);
}

Result<ChunkedText, std::string> read(const fs::path &copy) {
    auto opened = readEditorFile(copy, {.followLinks = false, .normalizeEndings = false});
    if (!opened)
        return fail(opened.error());
    return opened->text;
}

} // namespace recovery

namespace {

// Every document open in this process, for the ending: the ending of a process keeps the text of
// all of them.
std::mutex g_keepersMutex;
std::vector<RecoveryKeeper *> g_keepers;

} // namespace

RecoveryKeeper::RecoveryKeeper() {
    std::lock_guard lock(g_keepersMutex);
    g_keepers.push_back(this);
}

RecoveryKeeper::~RecoveryKeeper() {
    std::lock_guard lock(g_keepersMutex);
    g_keepers.erase(std::remove(g_keepers.begin(), g_keepers.end(), this), g_keepers.end());
}

void RecoveryKeeper::setFile(std::optional<fs::path> file) {
    std::lock_guard lock(m_mutex);
    m_snapshot.file = std::move(file);
}

void RecoveryKeeper::publish(ChunkedText text, int revision, bool unsaved) {
    std::lock_guard lock(m_mutex);
    m_snapshot.text = std::move(text);
    m_snapshot.revision = revision;
    m_snapshot.unsaved = unsaved;
}

void RecoveryKeeper::disable() {
    std::lock_guard lock(m_mutex);
    m_snapshot.disabled = true;
}

RecoveryKeeper::Snapshot RecoveryKeeper::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

Result<recovery::Kept, std::string> RecoveryKeeper::keep(std::chrono::steady_clock::time_point deadline) {
    {
        std::unique_lock lock(m_keepingMutex);
        const auto idle = [this] { return !m_keeping; };
        if (deadline == std::chrono::steady_clock::time_point::max())
            m_keepingDone.wait(lock, idle);
        else if (!m_keepingDone.wait_until(lock, deadline, idle))
            return fail(std::string("the unsaved text is still being kept on another thread"));
        m_keeping = true;
    }
    struct Done {
        RecoveryKeeper *keeper;
        ~Done() {
            {
                std::lock_guard lock(keeper->m_keepingMutex);
                keeper->m_keeping = false;
            }
            keeper->m_keepingDone.notify_all();
        }
    } done{this};
    const Snapshot now = snapshot();
    if (now.disabled || !now.unsaved || !now.text)
        return recovery::Kept{};
    // Several ways of ending may come one after the other (a signal, then the teardown): the text
    // kept once is not kept again.
    if (now.revision == m_keptRevision && now.file == m_keptFile)
        return m_kept;
    auto written = recovery::write(now.file, *now.text);
    if (!written)
        return fail(written.error());
    m_kept = *written;
    m_keptRevision = now.revision;
    m_keptFile = now.file;
    return m_kept;
}

void RecoveryKeeper::keepAll(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(g_keepersMutex);
    for (RecoveryKeeper *keeper : g_keepers) {
        const auto file = keeper->snapshot().file;
        const std::string name = file ? file->string() : std::string("the untitled buffer");
        auto kept = keeper->keep(deadline);
        if (!kept)
            TW_ERROR("ending: cannot keep the unsaved text of " + name + ": " + kept.error());
        else if (!kept->path.empty())
            TW_INFO("ending: unsaved text of " + name + " kept in " + kept->path.string() +
                    (kept->whyElsewhere.empty() ? std::string() : " (" + kept->whyElsewhere + ")"));
    }
}

} // namespace tw::app
