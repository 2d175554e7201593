// Moving files and folders to the user's Trash, in the freedesktop.org layout every Linux desktop
// reads: <data home>/Trash/files/<name> with <data home>/Trash/info/<name>.trashinfo beside it.
#pragma once

#include "base/Result.h"

#include <filesystem>
#include <string>

namespace tw::cleanfordeveloper {

// Moves `path` (the link itself when it is a symbolic link) into the Trash under `dataHome` and
// returns its new location. A rename when both are on one file system, else a copy followed by
// removal of the original. On failure nothing is lost and nothing is left in the Trash: the
// original stays (or, when only its removal after the copy failed, a full copy is in the Trash with
// its info) and the error says why. Blocks; any thread.
Result<std::filesystem::path, std::string> moveToTrash(const std::filesystem::path &path,
                                                       const std::filesystem::path &dataHome);

} // namespace tw::cleanfordeveloper
