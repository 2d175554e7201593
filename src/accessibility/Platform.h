// What the accessibility bridge runs on in this process: the accessibility interface, the
// workspace, the screens, the main run loop and the shared task pool, plus this program's own
// bundle identifier. The application installs its platform once at start; tests build their own
// and pass it explicitly.
#pragma once

#include "accessibility/Accessibility.h"
#include "accessibility/Workspace.h"

#include <memory>
#include <string>

namespace tw {
class Scheduler;
class Executor;
} // namespace tw

namespace tw::ax {

// This program's bundle identifier (AppInfo::identifier()).
std::string ownBundleIdentifier();

struct Platform {
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Screens> screens;
    Scheduler *mainRunLoop = nullptr; // not owned; lives as long as the platform is used
    Executor *executor = nullptr;     // not owned
    // This program's own, by which it recognises itself among the running applications.
    std::string bundleIdentifier = ownBundleIdentifier();
};

// Installs the process's platform; only the first call takes effect (returns whether this one
// did), and it must come before the first call of platform(). Any thread.
bool installPlatform(Platform platform);

// The installed platform, which ActiveApplication::shared() runs on. When none was installed, the
// first call makes an empty in-memory desktop (trusted, no applications, no screens) with a run
// loop ("tw-ax-runloop") and task pool ("tw-ax-pool") of its own, and logs that it did. Any thread;
// the reference stays valid for the life of the process.
const Platform &platform();

} // namespace tw::ax
