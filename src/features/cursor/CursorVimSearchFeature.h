// The incremental search of the command line's "/" and "?" lines: every change of the pattern
// searches the editor's whole text, selects the match nearest the caret in the search's direction,
// and next/previous step through the matches with wrap-around. All matches are counted; a window of
// them around the current one is kept, and a step out of it searches again for the window there.
#pragma once

#include "base/Signal.h"
#include "features/cursor/VimEditor.h"
#include "features/cursor/VimMatchWindow.h"
#include "features/cursor/VimRegex.h"
#include "features/cursor/VimText.h"
#include "store/Effect.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tw::cursorvimsearch {

using vim::ClosedRange;
using vim::MatchWindow;
using vim::Offset;
using vim::TextRange;
using vim::VimEditor;
using vim::VimRegex;

// A search's direction with its typed pattern: up for a "?" line, down for a "/" line.
struct Direction {
    enum class Way { up, down };
    Way way = Way::down;
    std::string pattern;

    static Direction up(std::string pattern) { return {Way::up, std::move(pattern)}; }
    static Direction down(std::string pattern) { return {Way::down, std::move(pattern)}; }
    bool isUp() const { return way == Way::up; }
    bool operator==(const Direction &) const = default;
};

struct State {
    Direction direction;
    // The editor's selection when the last search ran, as (lower, upper); 0...0 when unreadable.
    ClosedRange position;
    // The matches of the pattern in the whole text: all counted, those around the current one kept.
    MatchWindow matches;
    // The number of the current match among all matches.
    std::int64_t selected = 0;
    // Why the last search found nothing although the pattern compiled (it ran out of time, the
    // engine failed); empty otherwise. The status row shows it.
    std::string error;
    // Number of the latest search; results of older ones are dropped.
    std::uint64_t search = 0;
    bool operator==(const State &) const = default;
};

namespace act {
// The typed pattern changed (or the mode was chosen): search again.
struct SetDirection {
    Direction direction;
    bool operator==(const SetDirection &) const = default;
};
struct Pre : Signal<Pre> {};
struct Next : Signal<Next> {};
// The command line closed: forget the matches.
struct Reset : Signal<Reset> {};
} // namespace act

namespace upd {
struct Position {
    ClosedRange position;
    bool operator==(const Position &) const = default;
};
struct Matches {
    MatchWindow matches;
    bool operator==(const Matches &) const = default;
};
// Makes match number `index` the current one and selects it in the editor when it is kept.
struct Selected {
    std::int64_t index = 0;
    bool operator==(const Selected &) const = default;
};
// The result of search number `search`, all at once; its current match is the window's anchor.
struct Searched {
    std::uint64_t search = 0;
    ClosedRange position;
    MatchWindow matches;
    std::string error;
    bool operator==(const Searched &) const = default;
};
} // namespace upd

using Action = std::variant<act::SetDirection, upd::Position, upd::Matches, upd::Selected, upd::Searched,
                            act::Pre, act::Next, act::Reset>;

struct Deps {
    VimEditor *editor = nullptr;
    // How long one search may run (steps of the match engine); a search that runs out finds nothing.
    std::int32_t matchTimeLimit = VimRegex::kMatchTimeLimit;
};

// Cancellation ids of the feature's effects.
inline constexpr const char *kSearchId = "cursor.vimsearch.search";

// Main thread. The search runs as a job; it reads the editor's text and selection and sends one
// Searched. A newer search stops an older one while it matches. A pattern that does not compile
// finds nothing and leaves the matches as they were; one the engine fails on (out of time, or any
// other engine error) empties them, and the error is logged and kept for the status row.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::cursorvimsearch
