// What the clean-up can remove: the eight cache categories below the home folder, their folders
// with sizes and dates. Reads the disk, changes nothing. Synchronous; any thread.
#pragma once

#include "base/Result.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cleanfordeveloper {

enum class SideBar {
    derivedData,
    deviceSupport,
    runtimes,
    simulators,
    runtimeCaches,
    swiftUIPreviews,
    archives,
    documents,
};

inline constexpr std::array<SideBar, 8> kSideBars = {
    SideBar::derivedData,   SideBar::deviceSupport,   SideBar::runtimes, SideBar::simulators,
    SideBar::runtimeCaches, SideBar::swiftUIPreviews, SideBar::archives, SideBar::documents,
};

// "Derived Data", "Device Support", ...
std::string_view title(SideBar s);
// Below the home folder, starting with "/"; empty for `runtimes`, which come from `xcrun`.
std::string_view relativePath(SideBar s);

using Date = std::chrono::system_clock::time_point; // the epoch when unknown

struct Folder {
    std::string title;
    std::string path;       // absolute path; for a simulator runtime its identifier
    std::uint64_t size = 0; // bytes
    Date lastModify{};
    bool partial = false; // some of it could not be read: `size` counts only what could
    bool operator==(const Folder &) const = default;
};

// Bytes below `path` (every entry at any depth, by lstat, links not followed; the folder's own
// entry not counted), or the lstat size of a path that is not a folder (a link to a folder is the
// link itself). 0 for an empty path.
// `partial`, when given, is set when a folder or entry below could not be read, so the size
// misses it.
std::uint64_t sizeOf(const std::string &path, bool *partial = nullptr);
// The path's own modification time (lstat), or the epoch when it cannot be read.
Date lastModifyDate(const std::string &path);

// Child folders of `path` (links to folders included, ".DS_Store" skipped), in name order.
std::vector<Folder> subFolders(const std::string &path);
// Child folders titled "<name> (<its first entry>)", or "<name>" when it is empty.
std::vector<Folder> documentFolders(const std::string &path);
// Second-level entries titled from the runtime identifier and build in their names.
std::vector<Folder> runtimeCacheFolders(const std::string &path);
// Simulator device folders titled "<device name> (<runtime>)" from their device.plist (binary or
// XML), or their folder name when it cannot be read.
std::vector<Folder> simulatorFolders(const std::string &path);
// Installed runtimes from the installed-runtime document of `xcrun simctl runtime list -j`. Not JSON
// is an error (its description); a top level that is not an object gives no runtimes.
Result<std::vector<Folder>, std::string> runtimeFoldersFromDocument(std::string_view json);

// An ISO 8601 internet date-time ("2024-03-01T09:15:00Z", "...+02:00").
std::optional<Date> parseInternetDate(std::string_view text);

// The folders of one category below `home`, largest first (equal sizes keep their order).
// `runtimeFolders` lists the `runtimes` category.
std::vector<Folder> folders(SideBar s, const std::string &home,
                            const std::function<std::vector<Folder>()> &runtimeFolders);

} // namespace tw::cleanfordeveloper
