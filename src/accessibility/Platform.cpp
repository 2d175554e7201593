#include "accessibility/Platform.h"

#include "accessibility/InMemoryAccessibility.h"
#include "base/Executor.h"
#include "base/Scheduler.h"
#include "support/AppInfo.h"
#include "support/Logger.h"

#include <mutex>

namespace tw::ax {

namespace {

std::mutex g_mutex;
Platform *g_platform = nullptr; // never freed: the platform lives as long as the process

// What runs an empty desktop when nobody installed a platform: a run loop and a task pool of its
// own, owned here for the life of the process.
struct Fallback {
    Fallback() { runLoop.start("tw-ax-runloop"); }
    RunLoopScheduler runLoop;
    ThreadPool pool{256, std::chrono::seconds(10), "tw-ax-pool"};
};

} // namespace

std::string ownBundleIdentifier() {
    return AppInfo::identifier();
}

bool installPlatform(Platform p) {
    std::lock_guard lock(g_mutex);
    if (g_platform)
        return false;
    g_platform = new Platform(std::move(p));
    return true;
}

const Platform &platform() {
    std::lock_guard lock(g_mutex);
    if (!g_platform) {
        auto *fallback = new Fallback(); // never freed, as the platform using it
        auto desktop = InMemoryAccessibility::create(fallback->runLoop);
        g_platform = new Platform{desktop, desktop, desktop, &fallback->runLoop, &fallback->pool};
        TW_INFO("no accessibility platform installed: using an empty in-memory desktop");
    }
    return *g_platform;
}

} // namespace tw::ax
