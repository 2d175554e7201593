/*
 * Keeps the state of the chat toolbar's completion list. That list holds commands written ":word"
 * and prompt roles "/name", which are read once from a JSON file beside the executable. reduce
 * takes each action in turn. Show opens or closes a list and selects its opening entry. Fetch
 * narrows the open list to the entries whose id starts with the typed text, ignoring case. Select
 * records the chosen id. Command and Role are turned into dlg actions, which reduce itself
 * ignores.
 */
#include "features/chat/ChatToolbarFeature.h"

#include "base/Overloaded.h"
#include "support/AppInfo.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tw::chattoolbar {

namespace {

// Every command, in the order commandNamed searches them.
constexpr Command kAllCommands[] = {Command::clear, Command::del,  Command::next,
                                    Command::prev,  Command::new_, Command::list};

// Lowercases with the root locale, so ids and typed text compare the same way whatever the user's
// locale is.
std::string lowercased(const std::string &text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// substr clamps to the text's length, so a prefix longer than the text never matches, while an
// empty prefix matches everything.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string_view rawValue(Command command) {
    switch (command) {
    case Command::clear:
        return "clear";
    case Command::del:
        return "del";
    case Command::next:
        return "next";
    case Command::prev:
        return "prev";
    case Command::new_:
        return "new";
    case Command::list:
        return "list";
    }
    // Only for a value outside the enumerators.
    return "";
}

// The inverse of rawValue: for example, "new" gives Command::new_, and an unknown name gives
// nullopt.
std::optional<Command> commandNamed(std::string_view raw) {
    for (auto c : kAllCommands)
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

// For example, Command::del gives ":del", the form that typed text is matched against.
std::string commandId(Command command) {
    return ":" + std::string(rawValue(command));
}

std::string commandDescription(Command command) {
    switch (command) {
    case Command::clear:
        return "Clear Context";
    case Command::del:
        return "Delete Chat";
    case Command::next:
        return "Next Chat";
    case Command::prev:
        return "Previous Chat";
    case Command::new_:
        return "Start a new chat";
    case Command::list:
        return "List all chat";
    }
    return "";
}

// Only clear is offered, so Fetch filters among that one command. The static keeps the same vector
// for every call.
const std::vector<Command> &offeredCommands() {
    static const std::vector<Command> offered{Command::clear};
    return offered;
}

// Any malformed text, a non-object, or any top-level value that is not an array gives no roles.
// Only "en" is read. Each entry must be a non-empty array of strings: its first string, lowercased
// behind "/", becomes the id, and its last string the second field. For example,
// ["Explain","Explain this code"] gives id "/explain". Entries that do not fit are skipped.
std::vector<Role> parseRoles(std::string_view text) {
    using nlohmann::json;
    // With no callback and exceptions off, malformed JSON yields a discarded value rather than
    // throwing.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return {};
    for (const auto &[key, value] : j.items())
        if (!value.is_array())
            return {};
    std::vector<Role> roles;
    auto en = j.find("en");
    if (en == j.end())
        return roles;
    for (const auto &element : *en) {
        if (!element.is_array() || element.empty())
            continue;
        if (!std::all_of(element.begin(), element.end(), [](const json &s) { return s.is_string(); }))
            continue;
        roles.push_back(
            Role{"/" + lowercased(element.front().get<std::string>()), element.back().get<std::string>()});
    }
    return roles;
}

// A missing or unopenable file gives no roles. Otherwise the whole file is read as bytes and
// parsed.
std::vector<Role> loadRoles(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parseRoles(text.str());
}

// Loaded on first use only; changes to the file afterwards are not seen.
const std::vector<Role> &promptRoles() {
    static const std::vector<Role> roles = loadRoles(AppInfo::executableDirectory() / kPromptsFileName);
    return roles;
}

State initialState(const std::vector<Role> &roles) {
    State s;
    s.commands = offeredCommands();
    s.roles = roles;
    return s;
}

// A role list opens on its first role, a command list on its last command. An empty list, or no
// list shown, gives an empty id.
std::string openingId(const State &state) {
    if (state.show == Show::role)
        return state.roles.empty() ? std::string() : state.roles.front().id;
    if (state.show == Show::command)
        return state.commands.empty() ? std::string() : commandId(state.commands.back());
    return {};
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(
        overloaded{
            [](const dlg::Command &) { return E::none(); },
            [](const dlg::Role &) { return E::none(); },
            [&](const act::Show &a) {
                state.show = a.value;
                // Return chooses what is selected: from the moment the list opens, its opening entry.
                if (a.value != Show::none)
                    state.selectedId = openingId(state);
                return E::none();
            },
            [](const act::Command &a) {
                // Only clear and roles close the list before their dialog action; the other
                // commands leave it open.
                if (a.command == Command::clear)
                    return E::merge({E::send(act::Show{Show::none}), E::send(dlg::Command{a.command})});
                return E::send(dlg::Command{a.command});
            },
            [](const act::Role &a) {
                return E::merge({E::send(act::Show{Show::none}), E::send(dlg::Role{a.role})});
            },
            [&](const act::Fetch &a) {
                // Copies are kept so that the selection is reset only when the list actually
                // changed; a choice survives typing that filters nothing out. With nothing shown,
                // both lists stay as they are.
                const std::string key = lowercased(a.text);
                const auto commandsBefore = state.commands;
                const auto rolesBefore = state.roles;
                if (state.show == Show::command) {
                    state.commands.clear();
                    for (auto c : offeredCommands())
                        if (startsWith(commandId(c), key))
                            state.commands.push_back(c);
                } else if (state.show == Show::role) {
                    // Roles given in deps replace those of the prompts file.
                    const auto &all = deps.roles ? *deps.roles : promptRoles();
                    state.roles.clear();
                    for (const auto &r : all)
                        if (startsWith(r.id, key))
                            state.roles.push_back(r);
                }
                if (state.commands != commandsBefore || state.roles != rolesBefore)
                    state.selectedId = openingId(state);
                return E::none();
            },
            [&](const act::Select &a) {
                state.selectedId = a.id;
                return E::none();
            },
        },
        action);
}

} // namespace tw::chattoolbar
