// The platform edge that holds the global keyboard shortcuts; the desktop layer implements it, tests
// record it. Called on the main thread.
#pragma once

#include "base/Subscription.h"
#include "features/shared/KeyboardShortcut.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// The global keyboard-shortcut registry. Handlers run on the main thread.
class ShortcutRegistry {
public:
    virtual ~ShortcutRegistry() = default;
    // The current shortcut of a name; none when it was cleared.
    virtual std::optional<KeyboardShortcut> shortcut(const std::string &name) = 0;
    // One combination belongs to one name: a name set (or reset) to a combination another name holds
    // takes it from that one, which is then cleared. The recorder asks the user before it sets one.
    virtual void setShortcut(const std::string &name, std::optional<KeyboardShortcut> shortcut) = 0;
    virtual void reset(const std::vector<std::string> &names) = 0;
    // Runs `handler` on every key-down (or key-up) of the name's combination, whichever
    // application is active, until the subscription ends.
    virtual Subscription onKeyDown(const std::string &name, std::function<void()> handler) = 0;
    virtual Subscription onKeyUp(const std::string &name, std::function<void()> handler) = 0;
};

} // namespace tw
