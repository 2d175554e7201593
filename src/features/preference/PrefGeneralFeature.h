// The General pane's feature: launch at login, the copy of the updater's automatic-check flag, and
// the two System Settings pages the Permission section leads to.
#pragma once

#include "features/shared/Services.h"
#include "features/shared/Settings.h"
#include "store/Effect.h"

#include <variant>

namespace tw::prefgeneral {

struct State {
    bool autoCheckUpdate = true; // a copy of the updater's flag, mirrored by the root
    bool operator==(const State &) const = default;
};

// The pages the Permission section opens.
enum class Open { accessibilitySetting, extensionSetting };
inline constexpr const char *kAccessibilitySettingURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char *kExtensionSettingURL =
    "x-apple.systempreferences:com.apple.ExtensionsPreferences";

namespace act {
struct LaunchAtLogin {
    bool enabled;
    bool operator==(const LaunchAtLogin &) const = default;
};
struct OpenSetting {
    Open page;
    bool operator==(const OpenSetting &) const = default;
};
struct ToggleAutoCheck {
    bool enabled;
    bool operator==(const ToggleAutoCheck &) const = default;
};
} // namespace act
namespace dlg {
struct UpdateAutoCheckUpdate {
    bool enabled;
    bool operator==(const UpdateAutoCheckUpdate &) const = default;
};
} // namespace dlg
using Action =
    std::variant<act::LaunchAtLogin, act::OpenSetting, act::ToggleAutoCheck, dlg::UpdateAutoCheckUpdate>;

// The user default recording that the first start turned launch at login on; from then on the
// user's choice in the pane stands.
inline constexpr const char *kLaunchAtLoginSetUpKey = "pref.general.launchAtLogin.setUp";

struct Deps {
    LoginItem *loginItem = nullptr;
    UrlOpener *urls = nullptr;
    // Where the record of the first start's switch is kept; none: the switch is set at every start.
    Settings *settings = nullptr;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::prefgeneral

namespace tw {
struct PrefGeneralFeature {
    using State = prefgeneral::State;
    using Action = prefgeneral::Action;
};
} // namespace tw
