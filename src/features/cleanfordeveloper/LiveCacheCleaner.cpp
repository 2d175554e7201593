/*
 * Binds the clean-up's disk work to this machine. folders() forwards to the category listers with
 * the stored home folder, and with installedRuntimeFolders for runtimes. whyEmpty() probes the
 * category's folder or the command search path, and remove() deletes a runtime through simctl or
 * moves anything else into the Trash below the data home.
 */
#include "features/cleanfordeveloper/LiveCacheCleaner.h"

#include "features/cleanfordeveloper/Trash.h"
#include "features/shared/Simctl.h"
#include "support/Logger.h"
#include "support/Process.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tw::cleanfordeveloper {

std::vector<Folder> installedRuntimeFolders() {
    // Both failure paths log and give an empty list, so a failure looks like no runtimes; whyEmpty
    // can then only tell whether xcrun can be found.
    auto document = simctl::listInstalledDocument();
    if (!document) {
        TW_ERROR("list sim runtime error: " + simctl::describe(document.error()));
        return {};
    }
    auto runtimes = runtimeFoldersFromDocument(*document);
    if (!runtimes) {
        TW_ERROR("list sim runtime error: " + runtimes.error());
        return {};
    }
    return *runtimes;
}

LiveCacheCleaner::LiveCacheCleaner(std::string home, std::filesystem::path dataHome)
    : m_home(std::move(home)), m_dataHome(std::move(dataHome)) {}

std::vector<Folder> LiveCacheCleaner::folders(SideBar sidebar) {
    return cleanfordeveloper::folders(sidebar, m_home, &installedRuntimeFolders);
}

Emptiness LiveCacheCleaner::whyEmpty(SideBar sidebar) {
    if (sidebar == SideBar::runtimes) {
        const char *processPath = std::getenv("PATH");
        const std::string path = CommandEnvironment::searchPath(processPath);
        std::size_t start = 0;
        // `start <= path.size()` lets the last segment be visited, even an empty one after a
        // trailing colon, and `min` turns a missing colon into the string's end. "/usr/bin:/bin"
        // probes /usr/bin/xcrun and then /bin/xcrun; empty segments are skipped.
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find(':', start), path.size());
            const std::string folder = path.substr(start, end - start);
            if (!folder.empty() && ::access((folder + "/xcrun").c_str(), X_OK) == 0)
                return Emptiness::nothingToClean;
            start = end + 1;
        }
        return Emptiness::noXcrun;
    }
    const std::string path = m_home + std::string(relativePath(sidebar));
    std::error_code ec;
    // An error while checking counts as missing.
    if (!std::filesystem::exists(path, ec))
        return Emptiness::missing;
    if (::access(path.c_str(), R_OK | X_OK) != 0)
        return Emptiness::unreadable;
    return Emptiness::nothingToClean;
}

Result<void, std::string> LiveCacheCleaner::remove(SideBar sidebar, const Folder &folder) {
    if (sidebar == SideBar::runtimes) {
        // For runtimes, Folder::path holds the identifier, not a disk path.
        auto deleted = simctl::deleteRuntime(folder.path);
        if (!deleted)
            return fail(simctl::describe(deleted.error()));
        return {};
    }
    // The Trash path that moveToTrash returns is dropped; only success, or the failure's message,
    // is passed on.
    auto moved = moveToTrash(folder.path, m_dataHome);
    if (!moved)
        return fail(moved.error());
    return {};
}

} // namespace tw::cleanfordeveloper
