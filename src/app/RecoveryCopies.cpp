#include "app/RecoveryCopies.h"

#include "support/AppInfo.h"
#include "support/DurableWrite.h"
#include "support/FileError.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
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

// The name of a document's copies in a folder of the application's: "Untitled.recovery" for the
// untitled buffer, else the file's name (shortened) and a hash of its whole path.
std::string sharedName(const std::optional<fs::path> &file) {
    if (!file)
        return "Untitled.recovery";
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
    return name + hash + ".recovery";
}

// A place a copy may go: the series' first name, and whether its folder must be private (only the
// user may enter it: it is shared with other users, or holds nothing else of ours).
struct Place {
    fs::path base;
    bool privateFolder = false;
    bool beside = false; // the file's own folder
};

// Where the copies go, in order: beside the file, the data folder's Recovery/ (the untitled buffer's:
// the data folder), the cache folder's,
// the session's runtime folder, the temporary folder (a folder of the user's own in each of the
// last three).
std::vector<Place> places(const std::optional<fs::path> &file) {
    std::vector<Place> out;
    const std::string name = sharedName(file);
    if (file)
        out.push_back({file->string() + ".recovery", false, true});
    // The untitled buffer's copies stand in the data folder itself, where earlier versions put them.
    out.push_back(
        {file ? paths::applicationSupport() / "Recovery" / name : paths::applicationSupport() / name, false});
    out.push_back({paths::cacheHome() / AppInfo::identifier() / "Recovery" / name, true});
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        out.push_back({fs::path(runtime) / (AppInfo::identifier() + "-recovery") / name, true});
    out.push_back({paths::temporaryFolder() /
                       (AppInfo::identifier() + "-recovery-" + std::to_string(::geteuid())) / name,
                   true});
    return out;
}

fs::path numbered(const fs::path &base, int n) {
    return n == 0 ? base : fs::path(base.string() + "." + std::to_string(n));
}

// Makes the folder a copy goes in; a private one is made 0700 and must be the user's own, a real
// folder that nobody else may enter (one planted under its name is not used). 0 or why not.
int makeFolder(const fs::path &folder, bool privateFolder) {
    std::error_code ec;
    if (!privateFolder) {
        fs::create_directories(folder, ec);
        return ec ? ec.value() : 0;
    }
    return paths::makePrivateFolder(folder);
}

std::string reason(int error) {
    return error == EMLINK ? std::string("too many recovery copies are there already") : errorText(error);
}

// The copies being written now, for the ending's deadline: each one's temporary, the series it goes
// in, and whether its bytes are all written.
struct Unfinished {
    fs::path temporary, base;
    bool written = false;
};
std::mutex g_unfinishedMutex;
std::list<Unfinished> g_unfinished;

// A copy's place among the unfinished ones while it is written.
class Writing {
public:
    Writing(fs::path temporary, fs::path base) {
        std::lock_guard lock(g_unfinishedMutex);
        m_at = g_unfinished.insert(g_unfinished.end(), {std::move(temporary), std::move(base)});
    }
    ~Writing() {
        std::lock_guard lock(g_unfinishedMutex);
        g_unfinished.erase(m_at);
    }
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;
    void written() {
        std::lock_guard lock(g_unfinishedMutex);
        m_at->written = true;
    }

private:
    std::list<Unfinished>::iterator m_at;
};

// Writes `text` into a new copy of the series `base` (0600, whole or not at all, never over anything
// nor through a link); 0 or why not.
int writeInto(const fs::path &base, const ChunkedText &text, fs::path &named) {
    auto temp = durable::Temporary::create(base.parent_path(), durable::kRecoveryPrefix, 0600);
    if (!temp)
        return temp.error().error;
    Writing writing(temp->path(), base);
    if (const int error = writeUtf8(temp->fd(), text))
        return error;
    writing.written();
    if (auto finished = temp->finish(); !finished)
        return finished.error().error;
    for (int n = 0; n < kMaxCopies; ++n) {
        const fs::path name = numbered(base, n);
        auto renamed = temp->rename(name, true);
        if (!renamed && renamed.error().error == EEXIST)
            continue;
        if (!renamed)
            return renamed.error().error;
        if (*renamed != 0)
            TW_ERROR("recovery copy " + name.string() +
                     " written, but its folder could not be synced: " + errorText(*renamed));
        named = name;
        return 0;
    }
    return EMLINK;
}

std::atomic<bool> g_textLost{false};

} // namespace

std::vector<fs::path> list(const std::optional<fs::path> &file) {
    std::vector<std::pair<std::int64_t, fs::path>> found;
    for (const Place &place : places(file)) {
        // What a keeping killed half-way left there is nobody's text.
        durable::removeLeftovers(place.base.parent_path());
        for (int n = 0; n < kMaxCopies; ++n) {
            const fs::path copy = numbered(place.base, n);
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
    for (const Place &place : places(file)) {
        const bool beside = place.beside;
        int error = beside ? 0 : makeFolder(place.base.parent_path(), place.privateFolder);
        fs::path named;
        if (error == 0)
            error = writeInto(place.base, text, named);
        if (error == 0)
            return Kept{named, failures.empty() ? std::string() : "it could not go " + failures};
        const std::string where =
            beside ? "beside " + file->string() : "in " + place.base.parent_path().string();
        failures += (failures.empty() ? "" : "; nor ") + where + ": " + reason(error);
    }
    return fail(failures);
}

void noteTextLost(const std::string &what, const std::string &why) {
    g_textLost = true;
    const std::string line =
        "tarnwick: the unsaved text of " + what + " could not be kept anywhere (" + why + ")\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    TW_ERROR("ending: the unsaved text of " + what + " could not be kept anywhere (" + why + ")");
}

bool textLost() {
    return g_textLost;
}

void nameUnfinished() {
    const auto say = [](std::string_view first, const fs::path &path, std::string_view last = {}) {
        const std::string line = "tarnwick: " + std::string(first) + path.string() + std::string(last) + "\n";
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    };
    std::lock_guard lock(g_unfinishedMutex);
    for (const Unfinished &copy : g_unfinished) {
        if (!copy.written) {
            g_textLost = true;
            say("the unsaved text was still being written at the deadline, not kept: ", copy.temporary);
            continue;
        }
        // Whoever renames first names it: the writer's own rename, racing, finds it gone.
        int error = EEXIST;
        for (int n = 0; n < kMaxCopies && error == EEXIST; ++n) {
            const fs::path name = numbered(copy.base, n);
            error = durable::renameWithoutReplacing(AT_FDCWD, copy.temporary.c_str(), name.c_str());
            if (error == 0)
                say("unsaved text kept in ", name, " (its sync was not over at the deadline)");
        }
        // Gone: named by its writer meanwhile.
        if (error != 0 && error != ENOENT) {
            g_textLost = true;
            say("the unsaved text could not be named at the deadline, not kept: ", copy.temporary);
        }
    }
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
            recovery::noteTextLost(name, kept.error());
        else if (!kept->path.empty())
            TW_INFO("ending: unsaved text of " + name + " kept in " + kept->path.string() +
                    (kept->whyElsewhere.empty() ? std::string() : " (" + kept->whyElsewhere + ")"));
    }
}

} // namespace tw::app
