// The platform edge that opens the application's windows; the desktop layer implements it, tests
// record it. Called on the main thread.
#pragma once

#include <string>

namespace tw {

// Opens or brings to front the feature windows, the settings window and the About panel.
class WindowOpener {
public:
    virtual ~WindowOpener() = default;
    // One window per identifier ("chat.window", "menu.home", "menu.xcode.runtime", "menu.clean",
    // "menu.query"); a second request brings the open one to the front.
    virtual void openWindow(const std::string &id) = 0;
    virtual void openSettings() = 0;
    virtual void showAbout() = 0;
    virtual void quit() = 0;
};

} // namespace tw
