// The vim-style command line of the caret overlay: the first character of the typed line chooses
// the mode ("?" search up, "/" search down, ":" range substitution) and every later change of the
// line goes to the child that does the work.
#pragma once

#include "base/Signal.h"
#include "features/cursor/CursorVimCmdlineFeature.h"
#include "features/cursor/CursorVimSearchFeature.h"
#include "store/Effect.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::cursorcommand {

using Direction = cursorvimsearch::Direction;

// The current mode together with the current text of the line.
struct Command {
    struct Search {
        Direction direction;
        bool operator==(const Search &) const = default;
    };
    struct Cmdline {
        std::string text;
        bool operator==(const Cmdline &) const = default;
    };
    struct None : Signal<None> {};
    std::variant<Search, Cmdline, None> value = None{};

    static Command search(Direction direction) { return {Search{std::move(direction)}}; }
    static Command cmdline(std::string text) { return {Cmdline{std::move(text)}}; }
    static Command none() { return {}; }
    bool isNone() const { return std::holds_alternative<None>(value); }
    bool isCmdline() const { return std::holds_alternative<Cmdline>(value); }

    // "?" and the rest of the line: a search up; "/": a search down; ":": a command; anything
    // else, or an empty line: none.
    static Command parse(std::string_view line);
    // The mode mark's symbol names, in order.
    std::vector<std::string> symbols() const;
    bool operator==(const Command &) const = default;
};

struct State {
    cursorvimsearch::State search;
    cursorvimcmdline::State cmdline;
    // The line's text as last received; in a mode, the text typed after the mode character.
    std::string input;
    Command command;
    bool operator==(const State &) const = default;
};

namespace act {
struct Search {
    cursorvimsearch::Action action;
    bool operator==(const Search &) const = default;
};
struct Cmdline {
    cursorvimcmdline::Action action;
    bool operator==(const Cmdline &) const = default;
};
// Runs the child of the command's mode with the command's text.
struct Execute {
    Command command;
    bool operator==(const Execute &) const = default;
};
} // namespace act

namespace upd {
// The line's text changed.
struct Input {
    std::string text;
    bool operator==(const Input &) const = default;
};
// The mode was chosen or cleared.
struct SetCommand {
    Command command;
    bool operator==(const SetCommand &) const = default;
};
} // namespace upd

using Action = std::variant<act::Search, act::Cmdline, upd::Input, upd::SetCommand, act::Execute>;

struct Deps {
    cursorvimsearch::Deps search;
    cursorvimcmdline::Deps cmdline;
};

// Main thread. The search child runs first, the substitution child second, this reducer last; their
// effects are merged.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::cursorcommand
