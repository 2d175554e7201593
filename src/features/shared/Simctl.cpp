/*
 * Runs the `xcrun simctl runtime` subcommands through Shell::execute. The list calls hand back the
 * printed JSON text, while add and delete keep only success or the ShellError.
 */
#include "features/shared/Simctl.h"

namespace tw::simctl {

std::string describe(const ShellError &e) {
    // For example, status 1 with reason "x" gives "xcrun exited with status 1: x"; an empty reason
    // drops the colon.
    return "xcrun exited with status " + std::to_string(e.status) + (e.reason.empty() ? "" : ": " + e.reason);
}

Result<std::string, ShellError> listInstalledDocument() {
    return Shell::execute("xcrun", "simctl", "runtime", "list", "-j");
}

Result<std::string, ShellError> listMatchDocument() {
    return Shell::execute("xcrun", "simctl", "runtime", "match", "list", "-j");
}

Result<void, ShellError> addRuntime(const std::string &imagePath) {
    auto output = Shell::execute("xcrun", "simctl", "runtime", "add", imagePath);
    // The command's printed output is dropped; only a failure is passed on.
    if (!output)
        return fail(output.error());
    return {};
}

Result<void, ShellError> deleteRuntime(const std::string &identifier) {
    auto output = Shell::execute("xcrun", "simctl", "runtime", "delete", identifier);
    if (!output)
        return fail(output.error());
    return {};
}

} // namespace tw::simctl
