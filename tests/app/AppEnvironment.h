// What an in-process application test gives the application: folders of its own, and a local server
// in place of every outside service the application reaches at start (the update feed, the code
// host's API), so that no test reaches the internet.
#pragma once

#include "support/Process.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"

namespace tw::testing {

struct AppEnvironment {
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    LocalServer feed;
    ScopedEnv updateURL{"TARNWICK_UPDATE_URL", feed.base().c_str()};
    ScopedEnv githubAPI{"TARNWICK_GITHUB_API_URL", feed.base().c_str()};
    ScopedEnv xcodeReleases{"TARNWICK_XCODE_RELEASES_URL", feed.base().c_str()};
};

// How a test starts the real `tarnwick` executable: `env` is the X server's environment; HOME, the
// XDG folders and the working folder lie under `home`.
inline ProcessOptions tarnwickProcess(Environment env, const std::filesystem::path &home,
                                      std::vector<std::string> arguments = {}) {
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["QT_QPA_PLATFORM"] = "xcb";
    ProcessOptions options;
    options.program = TW_BINARY_DIR "/src/app/tarnwick";
    options.arguments = std::move(arguments);
    options.environment = std::move(env);
    options.workingDirectory = home;
    return options;
}

} // namespace tw::testing
