// The regular-expression tester of the Home window: a pattern and a text, and the text with every
// match highlighted, the number of matches and whether the pattern is unusable.
#pragma once

#include "base/SharedText.h"
#include "base/Signal.h"
#include "features/texttools/RegexMatch.h"
#include "store/Effect.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tw {
class Analytics;
}

namespace tw::regextester {

// The text and the stretches (UTF-16 code units) to show with the highlight background.
struct Highlighted {
    SharedText text; // the tester's text itself, shared
    std::vector<Span> spans;
    bool operator==(const Highlighted &) const = default;
};

struct State {
    std::string regex = "^Line:|lines|characters$";
    SharedText text = "Line: 124 Col: 123\n34 lines\n23 characters";
    Highlighted result;
    std::int64_t resultCount = 0;
    bool isRegexError = false; // the pattern does not compile, or its search did not run to its end
    // Why the last search did not run to its end (time limit, engine error), for the status row;
    // empty otherwise. A pattern that does not compile only turns the field red.
    std::string error;
    bool operator==(const State &) const = default;
};

// The search runs off the main thread under this id; a newer pattern or text cancels it.
inline constexpr const char *kSearchId = "regextester.search";

namespace act {
struct Regex {
    std::string pattern;
    bool operator==(const Regex &) const = default;
};
struct Text {
    SharedText text;
    bool operator==(const Text &) const = default;
};
// Recomputes the result.
struct Result : Signal<Result> {};
// The tester came on screen: logs it and recomputes the result.
struct ScreenShown : Signal<ScreenShown> {};
} // namespace act

namespace upd {
// What the search that act::Result started found.
struct Found {
    Highlighted result;
    std::int64_t resultCount = 0;
    bool isRegexError = false;
    std::string error;
    bool operator==(const Found &) const = default;
};
} // namespace upd

using Action = std::variant<act::Regex, act::Text, act::Result, act::ScreenShown, upd::Found>;

struct Deps {
    std::chrono::milliseconds matchTimeLimit = kMatchTimeLimit;
    Analytics *analytics = nullptr;
};

// Main thread. The search runs on the executor, bounded by `deps.matchTimeLimit`; a search that
// ends early is logged and shown as an error, never as the matches found so far.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps = {});

} // namespace tw::regextester
