// The text converter of the Home window: a function, options and an input, and the output and
// counts that follow from them.
#pragma once

#include "features/texttools/TextConvert.h"
#include "store/Effect.h"

#include <string>
#include <variant>
#include <vector>

namespace tw::textconvert {

inline constexpr const char *kInitialInput = "text convert";

struct State {
    std::vector<Function> functions{kFunctions.begin(), kFunctions.end()};
    Function selectedFunction = Function::string2ASCII;
    Info info = countsOf(kInitialInput); // always the counts of `input`
    std::string input = kInitialInput;
    std::string output; // filled by the first upd::Output, which the view sends when shown
    bool useHex = false;
    bool useUpperCase = false;
    bool use0xPrefix = false;
    std::string useSeparator = ", ";
    bool operator==(const State &) const = default;
};

namespace upd {
struct Selected {
    Function function;
    bool operator==(const Selected &) const = default;
};
struct Input {
    std::string text;
    bool operator==(const Input &) const = default;
};
struct UseHex {
    bool on;
    bool operator==(const UseHex &) const = default;
};
struct UseUpperCase {
    bool on;
    bool operator==(const UseUpperCase &) const = default;
};
struct Use0xPrefix {
    bool on;
    bool operator==(const Use0xPrefix &) const = default;
};
struct UseSeparator {
    std::string text;
    bool operator==(const UseSeparator &) const = default;
};
// Recomputes `output` from the input, the function and the options.
struct Output {
    bool operator==(const Output &) const = default;
};
} // namespace upd

using Action = std::variant<upd::Selected, upd::Input, upd::UseHex, upd::UseUpperCase, upd::Use0xPrefix,
                            upd::UseSeparator, upd::Output>;

struct Deps {};

// Main thread. Every change but upd::Output answers with upd::Output.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps = {});

} // namespace tw::textconvert
