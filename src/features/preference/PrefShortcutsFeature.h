// The Shortcuts pane's feature: the recorders' new combinations and the rows' "Reset" go to the
// shortcut registry. The shortcuts themselves live in the registry and the user defaults, not here.
#pragma once

#include "base/Signal.h"
#include "features/shared/ShortcutRegistry.h"
#include "store/Effect.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::prefshortcuts {

struct State : Signal<State> {};

namespace act {
// Gives the named shortcuts their defaults again (the rows' "Reset").
struct Reset {
    std::vector<std::string> names;
    bool operator==(const Reset &) const = default;
};
// A recorder's new combination for `name`, or none when the user cleared it.
struct SetShortcut {
    std::string name;
    std::optional<KeyboardShortcut> shortcut;
    bool operator==(const SetShortcut &) const = default;
};
} // namespace act
using Action = std::variant<act::Reset, act::SetShortcut>;

struct Deps {
    ShortcutRegistry *shortcuts = nullptr;
};

// The registry is written on the main thread, where it lives.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::prefshortcuts

namespace tw {
struct PrefShortcutsFeature {
    using State = prefshortcuts::State;
    using Action = prefshortcuts::Action;
};
} // namespace tw
