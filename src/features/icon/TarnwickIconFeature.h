// The floating icon beside the editor's location mark: follows it, hides with the editor and pulses
// while a completion request runs.
#pragma once

#include "base/Signal.h"
#include "store/Effect.h"

#include <functional>
#include <variant>

namespace tw::icon {

struct State {
    bool inProgress = false;
    bool operator==(const State &) const = default;
};

namespace act {
struct InProgress {
    bool value;
    bool operator==(const InProgress &) const = default;
};
struct Setup : Signal<Setup> {};
} // namespace act
using Action = std::variant<act::InProgress, act::Setup>;

struct Deps {
    // Starts following the location mark; the subscription ends it.
    std::function<Subscription()> followLocationMark;
    // Starts showing and hiding with the editor's activation.
    std::function<Subscription()> followActivation;
    // Starts going along with the editor's window (moves, sizes, leaving the screen and coming back).
    std::function<Subscription()> followEditorWindow;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::icon

namespace tw {
struct TarnwickIconFeature {
    using State = icon::State;
    using Action = icon::Action;
};
} // namespace tw
