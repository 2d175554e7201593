// The colour preview at the caret.
#pragma once

#include "store/Effect.h"

#include <string>
#include <variant>

namespace tw::cursorcolor {

struct State {
    std::string regex = "(#|0x)([0-9a-fA-F]{2}){3,4}";
    std::string color;
    bool operator==(const State&) const = default;
};
namespace act {
struct Setup {
    bool operator==(const Setup&) const = default;
};
} // namespace act
namespace dlg {
struct Show {
    bool value;
    bool operator==(const Show&) const = default;
};
} // namespace dlg
using Action = std::variant<act::Setup, dlg::Show>;
struct Deps {};

inline Effect<Action> reduce(State&, const Action&, const Deps&) { return Effect<Action>::none(); }

} // namespace tw::cursorcolor

namespace tw {
struct CursorColorFeature {
    using State = cursorcolor::State;
    using Action = cursorcolor::Action;
};
} // namespace tw
