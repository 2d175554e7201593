#include "features/cleanfordeveloper/LiveCacheCleaner.h"

#include "features/cleanfordeveloper/Trash.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "support/Logger.h"

namespace tw::cleanfordeveloper {

std::vector<Folder> installedRuntimeFolders() {
    auto document = xcoderuntime::listInstalledDocument();
    if (!document) {
        TW_ERROR("list sim runtime error: " + xcoderuntime::describe(document.error()));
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

Result<void, std::string> LiveCacheCleaner::remove(SideBar sidebar, const Folder &folder) {
    if (sidebar == SideBar::runtimes) {
        auto deleted = xcoderuntime::deleteRuntime(folder.path);
        if (!deleted)
            return fail(xcoderuntime::describe(deleted.error()));
        return {};
    }
    auto moved = moveToTrash(folder.path, m_dataHome);
    if (!moved)
        return fail(moved.error());
    return {};
}

} // namespace tw::cleanfordeveloper
