// Where the language server lives: one folder under this program's support folder holding the
// installed server, its version, the server's working folder and the files of an install.
#pragma once

#include <filesystem>
#include <string>

namespace tw::copilot {

struct CopilotInfo {
    // Absolute, ends with "/".
    std::string rootPath;

    std::filesystem::path root() const { return rootPath; }
    std::filesystem::path binFolder() const { return root() / "bin"; }
    std::filesystem::path distFolder() const { return binFolder() / "dist"; }
    std::filesystem::path serverScript() const { return distFolder() / "language-server.js"; }
    std::filesystem::path versionFile() const { return binFolder() / "version"; }
    std::filesystem::path workingFolder() const { return root() / "current"; }
    std::filesystem::path archive() const { return root() / "new_version.zip"; }

    // The application's folder: "<data>/<identifier>/Copilot/". Any thread.
    static CopilotInfo live();

    bool operator==(const CopilotInfo &) const = default;
};

} // namespace tw::copilot
