// The General pane: launch at login and the automatic update check.
#pragma once

#include "features/shared/Services.h"
#include "store/Effect.h"

#include <variant>

namespace tw::prefgeneral {

struct State {
    bool autoCheckUpdate = true; // a copy of the updater's flag, mirrored by the root
    bool operator==(const State&) const = default;
};

namespace act {
struct LaunchAtLogin {
    bool enabled;
    bool operator==(const LaunchAtLogin&) const = default;
};
struct ToggleAutoCheck {
    bool enabled;
    bool operator==(const ToggleAutoCheck&) const = default;
};
} // namespace act
namespace dlg {
struct UpdateAutoCheckUpdate {
    bool enabled;
    bool operator==(const UpdateAutoCheckUpdate&) const = default;
};
} // namespace dlg
using Action = std::variant<act::LaunchAtLogin, act::ToggleAutoCheck, dlg::UpdateAutoCheckUpdate>;

struct Deps {
    LoginItem* loginItem = nullptr;
};

Effect<Action> reduce(State& state, const Action& action, const Deps& deps);

} // namespace tw::prefgeneral

namespace tw {
struct PrefGeneralFeature {
    using State = prefgeneral::State;
    using Action = prefgeneral::Action;
};
} // namespace tw
