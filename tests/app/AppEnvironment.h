// What an in-process application test gives the application: folders of its own, and a local server
// in place of every outside service the application reaches at start (the update feed, the code
// host's API), so that no test reaches the internet.
#pragma once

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
};

} // namespace tw::testing
