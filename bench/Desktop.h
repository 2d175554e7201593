// A private X server with a window manager (openbox), for the benches that drive the real
// application the way a user's desktop holds it, and a wait on a condition polled meanwhile.
#pragma once

#include "ProcessOnX.h"
#include "XServer.h"
#include "support/Process.h"

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tw::bench {

// An X server with a window manager, for one application. Check `error` (empty when both are up).
struct Desktop {
    tw::testing::XServer x;
    std::optional<tw::Process> manager;
    std::string error;

    Desktop() {
        if (!x.ok()) {
            error = "no X server: " + x.error();
            return;
        }
        tw::ProcessOptions options;
        options.program = "openbox";
        options.arguments = {"--sm-disable"};
        options.environment = x.environment();
        options.onStdout = options.onStderr = [](std::string_view) {};
        auto started = tw::Process::start(std::move(options));
        if (!started) {
            error = "openbox cannot be started";
            return;
        }
        manager.emplace(std::move(*started));
        // Ready once it names itself on the root window.
        for (int tries = 0; tries < 400; ++tries) {
            auto out = x.run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
            if (out && out->find("window id") != std::string::npos)
                return;
            std::this_thread::sleep_for(50ms);
        }
        error = "the window manager did not come up";
    }
    ~Desktop() {
        if (manager) {
            manager->terminate();
            (void)manager->wait(5s);
        }
    }
};

// Polls `condition` every 20 ms until it holds (true) or `limit` has passed (false).
inline bool waitFor(const std::function<bool()> &condition, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace tw::bench
