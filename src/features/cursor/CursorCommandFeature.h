// The command line (placeholder until the command line lands).
#pragma once

#include "store/Effect.h"

#include <string>
#include <variant>

namespace tw::cursorcommand {

struct State {
    std::string text;
    bool operator==(const State&) const = default;
};
namespace act {
struct Reset {
    bool operator==(const Reset&) const = default;
};
} // namespace act
using Action = std::variant<act::Reset>;
struct Deps {};

inline Effect<Action> reduce(State& state, const Action&, const Deps&) {
    state = State{};
    return Effect<Action>::none();
}

} // namespace tw::cursorcommand
