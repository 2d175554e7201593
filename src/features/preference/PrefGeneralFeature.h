// The General pane's feature: launch at login, the copy of the updater's automatic-check flag, the
// Accessibility trust, and the two System Settings pages the Permission section leads to. The login
// item and the trust are read by effects (when the pane comes on screen, after a change) and held
// here for the pane to show.
#pragma once

#include "base/Signal.h"
#include "features/shared/LoginItem.h"
#include "features/shared/Settings.h"
#include "features/shared/UrlOpener.h"
#include "store/Effect.h"

#include <functional>
#include <variant>

namespace tw {
class Analytics;
}

namespace tw::prefgeneral {

struct State {
    bool autoCheckUpdate = true; // a copy of the updater's flag, mirrored by the root
    bool launchAtLogin = false;  // the login item as last read (or as the user just set it)
    bool trusted = false;        // trusted for Accessibility, as last read
    bool operator==(const State &) const = default;
};

// The pages the Permission section opens.
enum class Open { accessibilitySetting, extensionSetting };
inline constexpr const char *kAccessibilitySettingURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char *kExtensionSettingURL =
    "x-apple.systempreferences:com.apple.ExtensionsPreferences";

namespace act {
// The root's start-up switch (only the first start writes it).
struct LaunchAtLogin {
    bool enabled;
    bool operator==(const LaunchAtLogin &) const = default;
};
// The user's "Launch at login" switch: written, then read back.
struct SetLaunchAtLogin {
    bool enabled;
    bool operator==(const SetLaunchAtLogin &) const = default;
};
// The user's "Request": the system asks the user to trust this program; the trust is read again.
struct RequestTrust : Signal<RequestTrust> {};
// The pane came on screen: logged; the login item and the trust are read again.
struct ScreenShown : Signal<ScreenShown> {};
struct OpenSetting {
    Open page;
    bool operator==(const OpenSetting &) const = default;
};
struct ToggleAutoCheck {
    bool enabled;
    bool operator==(const ToggleAutoCheck &) const = default;
};
} // namespace act
namespace upd {
struct LoginItem {
    bool enabled;
    bool operator==(const LoginItem &) const = default;
};
struct Trusted {
    bool trusted;
    bool operator==(const Trusted &) const = default;
};
} // namespace upd
namespace dlg {
struct UpdateAutoCheckUpdate {
    bool enabled;
    bool operator==(const UpdateAutoCheckUpdate &) const = default;
};
} // namespace dlg
using Action = std::variant<act::LaunchAtLogin, act::SetLaunchAtLogin, act::RequestTrust, act::ScreenShown,
                            act::OpenSetting, act::ToggleAutoCheck, upd::LoginItem, upd::Trusted,
                            dlg::UpdateAutoCheckUpdate>;

// The user default recording that the first start turned launch at login on; from then on the
// user's choice in the pane stands.
inline constexpr const char *kLaunchAtLoginSetUpKey = "pref.general.launchAtLogin.setUp";

struct Deps {
    LoginItem *loginItem = nullptr;
    UrlOpener *urls = nullptr;
    // Where the record of the first start's switch is kept; none: the switch is set at every start.
    Settings *settings = nullptr;
    // Whether this program is trusted for Accessibility; with `prompt` the system may ask the user.
    // Main thread.
    std::function<bool(bool prompt)> trusted;
    Analytics *analytics = nullptr;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::prefgeneral

namespace tw {
struct PrefGeneralFeature {
    using State = prefgeneral::State;
    using Action = prefgeneral::Action;
};
} // namespace tw
