#include "features/cleanfordeveloper/Trash.h"

#include "support/CarefulRead.h"
#include "support/DurableWrite.h"
#include "support/FileError.h"
#include "support/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace tw::cleanfordeveloper {

namespace fs = std::filesystem;

namespace {

// The path as the .trashinfo file writes it: the path part of its file URL.
std::string escapedPath(const fs::path &path) {
    return paths::fileURL(path, false).substr(std::string_view("file://").size());
}

std::string localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

bool isInside(const fs::path &inner, const fs::path &outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

// Removes what a copy left below `target`, letting the owner into every folder of it first: the copy
// of a read-only folder is read-only too. True when nothing is left.
bool removeCopy(const fs::path &target) {
    std::error_code ec;
    std::vector<fs::path> folders{target};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        if (fs::symlink_status(folder, ec).type() != fs::file_type::directory)
            continue;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            folders.push_back(it->path());
    }
    fs::remove_all(target, ec);
    return fs::symlink_status(target, ec).type() == fs::file_type::not_found;
}

// Copies `source` to `target` (a new name) and syncs the copy: a file through the durable write, a
// folder copied and then synced file by file. Empty when the copy is whole on disk, else why not.
std::string copyDurably(const fs::path &source, const fs::path &target) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0)
        return fileError(source, errno);
    if (S_ISREG(info.st_mode)) {
        auto opened = careful::open(source, {.maxSize = UINT64_MAX, .followLinks = false});
        if (!opened)
            return opened.error().text();
        const int in = opened->fd.get();
        const auto fill = [in](int out) { return durable::copyAll(in, out); };
        auto written = durable::write(
            target, fill, {.mode = info.st_mode & 07777, .followLinks = false, .noReplace = true});
        if (!written)
            return source.string() + ": " + written.error().text();
        if (written->folderSyncError != 0)
            return source.string() + ": syncing the Trash's folder: " + errorText(written->folderSyncError);
        return {};
    }
    std::error_code ec;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return source.string() + ": " + ec.message();
    if (auto synced = durable::syncTree(target); !synced)
        return source.string() + ": " + synced.error().text();
    if (const int error = durable::syncFolder(target.parent_path()))
        return source.string() + ": syncing the Trash's folder: " + errorText(error);
    return {};
}

} // namespace

Result<fs::path, std::string> moveToTrash(const fs::path &path, const fs::path &dataHome) {
    std::error_code ec;
    fs::path source = fs::absolute(path, ec).lexically_normal();
    if (ec || path.empty())
        return fail("cannot move an empty path to the Trash");
    if (!source.has_filename())
        source = source.parent_path();
    if (fs::symlink_status(source, ec).type() == fs::file_type::not_found)
        return fail(source.string() + ": No such file or directory");

    const fs::path trash = fs::absolute(dataHome, ec).lexically_normal() / "Trash";
    if (isInside(trash, source))
        return fail(source.string() + ": holds the Trash itself");
    const fs::path files = trash / "files";
    const fs::path info = trash / "info";
    const bool fresh = !fs::exists(trash, ec);
    fs::create_directories(files, ec);
    if (!ec)
        fs::create_directories(info, ec);
    if (ec)
        return fail(trash.string() + ": " + ec.message());
    if (fresh)
        fs::permissions(trash, fs::perms::owner_all, ec);

    const std::string name = source.filename().string();
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
        const fs::path infoFile = info / (candidate + ".trashinfo");
        // Claiming the info file first, exclusively, keeps two removals from taking one name. It is
        // written whole and synced: the info must not be lost while the file it names is in the Trash.
        auto claimed = durable::write(
            infoFile, "[Trash Info]\nPath=" + escapedPath(source) + "\nDeletionDate=" + localNow() + "\n",
            {.newMode = 0600, .followLinks = false, .noReplace = true});
        if (!claimed && claimed.error().error == EEXIST && claimed.error().step == durable::Step::rename)
            continue;
        if (!claimed)
            return fail(infoFile.string() + ": " + claimed.error().text());
        if (claimed->folderSyncError != 0) {
            ::unlink(infoFile.c_str());
            return fail(infoFile.string() +
                        ": syncing the Trash's folder: " + errorText(claimed->folderSyncError));
        }
        const fs::path target = files / candidate;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
            ::unlink(infoFile.c_str());
            continue;
        }

        if (::rename(source.c_str(), target.c_str()) == 0)
            return target;
        if (errno != EXDEV) {
            const auto error = fileError(source, errno);
            ::unlink(infoFile.c_str());
            return fail(error);
        }
        // Another file system: copy, and remove the original only once the copy is whole on disk.
        std::string error = copyDurably(source, target);
        if (!error.empty()) {
            // A failed move leaves nothing in the Trash; should part of the copy resist removal, its
            // info stays beside it, so that no file stands in the Trash without one.
            if (!removeCopy(target))
                return fail(error + " (a partial copy is left in the Trash as " + target.string() + ")");
            ::unlink(infoFile.c_str());
            return fail(error);
        }
        fs::remove_all(source, ec);
        if (ec)
            return fail(source.string() + ": copied to the Trash but not removed: " + ec.message());
        return target;
    }
    return fail(source.string() + ": no free name in the Trash");
}

} // namespace tw::cleanfordeveloper
