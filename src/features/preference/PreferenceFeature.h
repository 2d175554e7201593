// The preferences: General, Copilot and Shortcuts panes.
#pragma once

#include "features/preference/PrefCopilotFeature.h"
#include "features/preference/PrefGeneralFeature.h"

#include <variant>

namespace tw::prefshortcuts {
struct State {
    bool operator==(const State&) const = default;
};
namespace act {
struct Reset {
    std::vector<std::string> names;
    bool operator==(const Reset&) const = default;
};
} // namespace act
using Action = std::variant<act::Reset>;
} // namespace tw::prefshortcuts

namespace tw::preference {

struct State {
    prefgeneral::State general;
    prefcopilot::State copilot;
    prefshortcuts::State shortcuts;
    bool operator==(const State&) const = default;
};

using Action = std::variant<prefgeneral::Action, prefcopilot::Action, prefshortcuts::Action>;

struct Deps {
    prefgeneral::Deps general;
    prefcopilot::Deps copilot;
    ShortcutRegistry* shortcuts = nullptr;
};

Effect<Action> reduce(State& state, const Action& action, const Deps& deps);

} // namespace tw::preference

namespace tw {
struct PreferenceFeature {
    using State = preference::State;
    using Action = preference::Action;
};
} // namespace tw
