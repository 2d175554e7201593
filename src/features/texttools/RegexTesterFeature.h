// The regular-expression tester (placeholder state until the tester lands).
#pragma once

#include "store/Effect.h"

#include <string>
#include <variant>

namespace tw::regextester {

struct State {
    std::string regex = "^Line:|lines|characters$";
    std::string text = "Line: 124 Col: 123\n34 lines\n23 characters";
    int resultCount = 0;
    bool isRegexError = false;
    bool operator==(const State&) const = default;
};

namespace act {
struct Regex {
    std::string value;
    bool operator==(const Regex&) const = default;
};
struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
};
struct Result {
    bool operator==(const Result&) const = default;
};
} // namespace act
using Action = std::variant<act::Regex, act::Text, act::Result>;
struct Deps {};

inline Effect<Action> reduce(State& state, const Action& action, const Deps&) {
    if (auto* r = std::get_if<act::Regex>(&action)) state.regex = r->value;
    if (auto* t = std::get_if<act::Text>(&action)) state.text = t->value;
    return Effect<Action>::none();
}

} // namespace tw::regextester
