// The platform edge that starts the application at login; the desktop layer implements it, tests
// record it. Called off the main thread (a store job).
#pragma once

namespace tw {

// Launch at login.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() = 0;
    // False when the system refused the change (logged by the item).
    [[nodiscard]] virtual bool setEnabled(bool enabled) = 0;
};

} // namespace tw
