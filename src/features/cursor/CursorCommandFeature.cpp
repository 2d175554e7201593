/*
 * Routes the overlay command line's actions. Search and Cmdline actions go to the vim search and
 * cmdline child reducers, and their effects are wrapped back into this Action. Input and
 * SetCommand update the current Command and then send Execute. Execute turns the Command into one
 * child action: SetDirection for a search, the text for a cmdline, nothing for None.
 */
#include "features/cursor/CursorCommandFeature.h"

#include "base/Overloaded.h"

namespace tw::cursorcommand {

namespace {

using E = Effect<Action>;

// Wraps a child action so that it comes back through reduce and reaches the search child.
E toSearch(cursorvimsearch::Action action) {
    return E::send(act::Search{std::move(action)});
}
E toCmdline(cursorvimcmdline::Action action) {
    return E::send(act::Cmdline{std::move(action)});
}

// Child-wrapped actions produce nothing here, because reduce has already handed them to their
// child.
E reduceOwn(State &state, const Action &action) {
    return std::visit(
        overloaded{
            [](const act::Search &) { return E::none(); },
            [](const act::Cmdline &) { return E::none(); },
            [&](const upd::Input &u) {
                state.input = u.text;
                // The typed text replaces the pattern or the cmdline text of the current mode.
                // Under None only state.input keeps it.
                std::visit(overloaded{[&](Command::Search &s) { s.direction.pattern = u.text; },
                                      [&](Command::Cmdline &c) { c.text = u.text; }, [](Command::None &) {}},
                           state.command.value);
                return E::send(act::Execute{state.command});
            },
            [&](const upd::SetCommand &u) {
                // This is read before the assignment below overwrites the old command. Going from
                // ":" to "/" sends End; going from ":" to ":" sends no End but a fresh Begin.
                const bool leavesCmdline = state.command.isCmdline() && !u.command.isCmdline();
                state.command = u.command;
                std::vector<E> effects;
                if (leavesCmdline) {
                    effects.push_back(toCmdline(cursorvimcmdline::act::End{}));
                }
                if (u.command.isCmdline()) {
                    // A new command starts: it reads its addresses against the selection of now.
                    effects.push_back(toCmdline(cursorvimcmdline::act::Begin{}));
                }
                // The new command runs at once with whatever text it already carries.
                effects.push_back(E::send(act::Execute{u.command}));
                return mergeEffects<Action>(std::move(effects));
            },
            [](const act::Execute &a) {
                return std::visit(overloaded{[](const Command::Search &s) {
                                                 return toSearch(
                                                     cursorvimsearch::act::SetDirection{s.direction});
                                             },
                                             [](const Command::Cmdline &c) {
                                                 return toCmdline(cursorvimcmdline::act::Cmdline{c.text});
                                             },
                                             [](const Command::None &) { return E::none(); }},
                                  a.command.value);
            },
        },
        action);
}

} // namespace

Command Command::parse(std::string_view line) {
    if (line.empty()) {
        return none();
    }
    // For "?foo" the rest is "foo", and a lone "/" gives a downward search with an empty pattern.
    const std::string rest(line.substr(1));
    switch (line.front()) {
    case '?':
        return search(Direction::up(rest));
    case '/':
        return search(Direction::down(rest));
    case ':':
        return cmdline(rest);
    default:
        return none();
    }
}

std::vector<std::string> Command::symbols() const {
    return std::visit(overloaded{[](const Search &s) {
                                     // The first symbol marks a search and the second its
                                     // direction.
                                     return std::vector<std::string>{"magnifyingglass", s.direction.isUp()
                                                                                            ? "chevron.up"
                                                                                            : "chevron.down"};
                                 },
                                 [](const Cmdline &) { return std::vector<std::string>{"chevron.right"}; },
                                 [](const None &) { return std::vector<std::string>{}; }},
                      value);
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    std::vector<E> effects;
    // An action holds one alternative, so at most one of these two branches runs. Mapping keeps
    // each child's replies wrapped, so they return to the same child.
    if (const auto *search = std::get_if<act::Search>(&action)) {
        effects.push_back(
            cursorvimsearch::reduce(state.search, search->action, deps.search)
                .map([](cursorvimsearch::Action a) { return Action(act::Search{std::move(a)}); }));
    }
    if (const auto *cmdline = std::get_if<act::Cmdline>(&action)) {
        effects.push_back(
            cursorvimcmdline::reduce(state.cmdline, cmdline->action, deps.cmdline)
                .map([](cursorvimcmdline::Action a) { return Action(act::Cmdline{std::move(a)}); }));
    }
    // Runs for every action, after any child reducer, so it sees the child's updated state.
    effects.push_back(reduceOwn(state, action));
    return mergeEffects<Action>(std::move(effects));
}

} // namespace tw::cursorcommand
