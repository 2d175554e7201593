// The text converter (placeholder state until the converter lands).
#pragma once

#include "store/Effect.h"

#include <string>
#include <variant>
#include <vector>

namespace tw::textconvert {

enum class Function { string2ASCII, ascii2String, lowerCase, upperCase, titleCase, camelCase, snakeCase, pascalCase, constantCase };

struct Info {
    int characters = 0, words = 0, lines = 0, bytes = 0;
    bool operator==(const Info&) const = default;
};

struct State {
    std::vector<Function> functions{Function::string2ASCII, Function::ascii2String, Function::lowerCase,
                                    Function::upperCase,    Function::titleCase,    Function::camelCase,
                                    Function::snakeCase,    Function::pascalCase,   Function::constantCase};
    Function selectedFunction = Function::string2ASCII;
    Info info;
    std::string input = "text convert";
    std::string output;
    bool useHex = false, useUpperCase = false, use0xPrefix = false;
    std::string useSeparator = ", ";
    bool operator==(const State&) const = default;
};

namespace upd {
struct Input {
    std::string text;
    bool operator==(const Input&) const = default;
};
} // namespace upd
using Action = std::variant<upd::Input>;
struct Deps {};

inline Effect<Action> reduce(State& state, const Action& action, const Deps&) {
    if (auto* in = std::get_if<upd::Input>(&action)) state.input = in->text;
    return Effect<Action>::none();
}

} // namespace tw::textconvert
