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
        auto *runLoop = new RunLoopScheduler();
        runLoop->start();
        auto desktop = InMemoryAccessibility::create(*runLoop);
        g_platform = new Platform{desktop, desktop, desktop, runLoop, new ThreadPool()};
        TW_INFO("no accessibility platform installed: using an empty in-memory desktop");
    }
    return *g_platform;
}

} // namespace tw::ax
