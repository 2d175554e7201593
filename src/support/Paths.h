// Where this program keeps its files on Linux: the XDG base folders and the folders below them
// named after the bundle identifier.
#pragma once

#include <filesystem>
#include <string>

namespace tw::paths {

// $HOME, else the account's home folder, else "/".
std::filesystem::path home();
// $XDG_DATA_HOME / $XDG_CACHE_HOME / $XDG_CONFIG_HOME when set to an absolute path, else
// ~/.local/share, ~/.cache and ~/.config. Read afresh at each call.
std::filesystem::path dataHome();
std::filesystem::path cacheHome();
std::filesystem::path configHome();

// <data>/<identifier>: the program's own support folder (for example its Copilot install).
std::filesystem::path applicationSupport();
// <cache>/Logs: the daily log files.
std::filesystem::path logs();
// $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line of <config>/user-dirs.dirs, else ~/Downloads.
std::filesystem::path downloads();

// $XDG_RUNTIME_DIR when it is an absolute path naming a folder of the user's own that nobody else
// may enter (as the XDG rules ask of it); empty otherwise.
std::filesystem::path runtimeFolder();
// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporaryFolder();
// Makes `folder` (its parents as needed) a folder only the user may enter: made 0700, and it must be
// a real folder (not a link) of the user's own that nobody else may enter, so that one planted under
// its name is never used. 0, or the errno of why not (EPERM for a planted one).
int makePrivateFolder(const std::filesystem::path &folder);

// "file://" and the absolute path with every byte outside the unreserved characters and "/"
// written as %XX; a folder's URL ends with "/".
std::string fileURL(const std::filesystem::path &path, bool isDirectory);

} // namespace tw::paths
