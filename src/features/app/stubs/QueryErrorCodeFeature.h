// The error-code lookup's state (placeholder until the lookup lands).
#pragma once

#include "store/Effect.h"

#include <string>
#include <variant>
#include <vector>

namespace tw::queryerrorcode {
struct State {
    std::vector<std::vector<std::string>> rows;
    bool querying = false;
    std::string queryCode;
    std::string lastQueryCode;
    bool operator==(const State&) const = default;
};
namespace act {
struct Fetch {
    std::string code;
    bool operator==(const Fetch&) const = default;
};
} // namespace act
using Action = std::variant<act::Fetch>;
struct Deps {};
inline Effect<Action> reduce(State&, const Action&, const Deps&) { return Effect<Action>::none(); }
} // namespace tw::queryerrorcode
