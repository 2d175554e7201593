// The simulator runtimes' commands through `xcrun simctl runtime`, which both the runtime list
// (xcoderuntime) and the developer-cache cleaner (cleanfordeveloper) run. Reading their documents is
// the runtime list's (features/xcoderuntime/SimctlRuntime.h).
#pragma once

#include "base/Result.h"
#include "support/Shell.h"

#include <string>

namespace tw::simctl {

// "xcrun exited with status N: <its error text>", for the log.
std::string describe(const ShellError &error);
// What "simctl runtime list -j" prints (the installed-runtime document). Blocks; any thread.
Result<std::string, ShellError> listInstalledDocument();
// What "simctl runtime match list -j" prints (the downloadable-runtime document). Blocks.
Result<std::string, ShellError> listMatchDocument();
// Adds a runtime from a disk image. Blocks.
Result<void, ShellError> addRuntime(const std::string &imagePath);
// Deletes an installed runtime by its identifier. Blocks.
Result<void, ShellError> deleteRuntime(const std::string &identifier);

} // namespace tw::simctl
