// The clean-up's disk work on this machine: listings below the home folder, simulator runtimes
// through `xcrun`, and removal to the Trash.
#pragma once

#include "features/cleanfordeveloper/CleanForDeveloperFeature.h"

#include <filesystem>
#include <string>

namespace tw::cleanfordeveloper {

// The installed simulator runtimes as folders of the `runtimes` category. A failed command or an
// unreadable document is logged and gives none. Blocks.
std::vector<Folder> installedRuntimeFolders();

class LiveCacheCleaner : public CacheCleaner {
public:
    // `home` holds the developer folders; the Trash is below `dataHome`.
    LiveCacheCleaner(std::string home, std::filesystem::path dataHome);
    std::vector<Folder> folders(SideBar sidebar) override;
    // The category's folder below `home` missing or not listable; for runtimes, no `xcrun` on the
    // commands' search path.
    Emptiness whyEmpty(SideBar sidebar) override;
    // A runtime is deleted with `xcrun simctl runtime delete <identifier>`; anything else goes to the
    // Trash.
    Result<void, std::string> remove(SideBar sidebar, const Folder &folder) override;

private:
    std::string m_home;
    std::filesystem::path m_dataHome;
};

} // namespace tw::cleanfordeveloper
