// Interfaces of the platform edge that feature effects call. The desktop layer implements them;
// tests use recording fakes. Unless said otherwise they are called on the main thread.
#pragma once

#include "base/Subscription.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Opens an address with the desktop's default handler. Any thread. An address that could not be
// handed on is the opener's to report: it logs it and tells the user, so callers have nothing to
// check.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const std::string &url) = 0;
};

// A recorded global shortcut: the key code and the stored modifier mask (command 256, shift 512,
// option 2048, control 4096).
struct KeyboardShortcut {
    int carbonKeyCode = 0;
    int carbonModifiers = 0;
    bool operator==(const KeyboardShortcut &) const = default;
};

// The global keyboard-shortcut registry. Handlers run on the main thread.
class ShortcutRegistry {
public:
    virtual ~ShortcutRegistry() = default;
    // The current shortcut of a name; none when it was cleared.
    virtual std::optional<KeyboardShortcut> shortcut(const std::string &name) = 0;
    virtual void setShortcut(const std::string &name, std::optional<KeyboardShortcut> shortcut) = 0;
    virtual void reset(const std::vector<std::string> &names) = 0;
    // Runs `handler` on every key-down (or key-up) of the name's combination, whichever
    // application is active, until the subscription ends.
    virtual Subscription onKeyDown(const std::string &name, std::function<void()> handler) = 0;
    virtual Subscription onKeyUp(const std::string &name, std::function<void()> handler) = 0;
};

// Hands a message to the desktop's mail composer. Any thread; returns false when there is none.
class EmailComposer {
public:
    virtual ~EmailComposer() = default;
    virtual bool compose(const std::string &subject, const std::vector<std::string> &recipients,
                         const std::string &body, const std::vector<std::string> &attachments) = 0;
};

// Launch at login.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() = 0;
    virtual bool setEnabled(bool enabled) = 0;
};

} // namespace tw
