// The preferences: the General, Copilot and Shortcuts panes composed into one feature, the
// `preference` child of the root.
#pragma once

#include "features/preference/PrefCopilotFeature.h"
#include "features/preference/PrefGeneralFeature.h"
#include "features/preference/PrefShortcutsFeature.h"

#include <variant>

namespace tw::preference {

struct State {
    prefgeneral::State general;
    prefcopilot::State copilot;
    prefshortcuts::State shortcuts;
    bool operator==(const State &) const = default;
};

using Action = std::variant<prefgeneral::Action, prefcopilot::Action, prefshortcuts::Action>;

struct Deps {
    prefgeneral::Deps general;
    prefcopilot::Deps copilot;
    ShortcutRegistry *shortcuts = nullptr;
};

// Each pane's reducer on its own part of the state; nothing of its own.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::preference

namespace tw {
struct PreferenceFeature {
    using State = preference::State;
    using Action = preference::Action;
};
} // namespace tw
