// The colour preview at the caret: while the caret stands inside a hexadecimal colour literal ("#" or
// "0x" and six or eight hexadecimal digits) of its line, the overlay shows a swatch of that colour.
#pragma once

#include "base/Result.h"
#include "base/Scheduler.h"
#include "base/Signal.h"
#include "store/Effect.h"

#include <functional>
#include <string>
#include <variant>

namespace tw {
class Executor;
namespace ax {
class ActiveApplication;
}
} // namespace tw

namespace tw::cursorcolor {

// A text position: line and column, zero-based, the column in UTF-16 code units.
struct Position {
    int line = 0;
    int character = 0;
    bool operator==(const Position &) const = default;
};

struct State {
    // What a colour literal must match; no action changes it.
    std::string regex = "(#|0x)([0-9a-fA-F]{2}){3,4}";
    // The literal found last, as written in the line; kept while the swatch is hidden.
    std::string color;
    bool operator==(const State &) const = default;
};

namespace act {
// Starts watching the editor's selection.
struct Setup : Signal<Setup> {};
} // namespace act
namespace upd {
// Look for a literal around `position.character` in `text`, one line of the editor.
struct Match {
    std::string text;
    Position position;
    bool operator==(const Match &) const = default;
};
// The literal found at the caret.
struct Color {
    std::string value;
    bool operator==(const Color &) const = default;
};
} // namespace upd
namespace dlg {
// Whether a swatch should show.
struct Show {
    bool value;
    bool operator==(const Show &) const = default;
};
} // namespace dlg

using Action = std::variant<upd::Match, upd::Color, dlg::Show, act::Setup>;

struct Deps {
    // Starts watching the editor's selection; after every pause it sends a Match for the caret's
    // line or Show{false}. Set up without it, the preview never shows.
    std::function<Subscription(const Send<Action> &)> followSelection;
};

// How long the selection must rest before the caret's line is looked at.
inline constexpr double kSelectionDebounce = 0.15; // seconds

// Main thread. The match runs on the effect executor and reports Color (then Show{true}) or
// Show{false}; a pattern that does not compile is logged and reports nothing.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

// The first literal of `line` matching `pattern` that holds the UTF-16 column `caret` (a literal
// starting at s with n units holds s <= caret < s + n), as written; "" when there is none. Letters
// are matched case-insensitively for the "x" of "0x". Fails with the engine's reason when the
// pattern does not compile. Any thread.
Result<std::string, std::string> literalAt(const std::string &pattern, const std::string &line, int caret);

// The live selection watch: the hub's selections, debounced on `main`; the editor snapshot is taken
// on `background`. The empty selection of a non-empty line sends Match, anything else Show{false}.
Subscription followSelection(const ax::ActiveApplication &hub, Scheduler &main, Executor &background,
                             const Send<Action> &send);

} // namespace tw::cursorcolor

namespace tw {
struct CursorColorFeature {
    using State = cursorcolor::State;
    using Action = cursorcolor::Action;
};
} // namespace tw
