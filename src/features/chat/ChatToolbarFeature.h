// The chat's command and role picker: ":" in an empty input offers the chat's commands, "/" the
// prompt roles shipped beside the executable ("chat_prompts.json"). It filters its list as the user
// types, keeps the highlighted entry and reports the choice to the chat.
#pragma once

#include "store/Effect.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::chattoolbar {

enum class Command { clear, del, next, prev, new_, list };
std::string_view rawValue(Command command);
std::optional<Command> commandNamed(std::string_view raw);
// ":" followed by the raw value; identifies the command in lists and selections.
std::string commandId(Command command);
// What the picker shows for it ("Clear Context", ...).
std::string commandDescription(Command command);
// The commands the picker offers: only `clear`.
const std::vector<Command> &offeredCommands();

struct Role {
    std::string id;          // "/" followed by the role's name in lower case
    std::string description; // the prompt text a choice puts into the input
    bool operator==(const Role &) const = default;
};

// Roles of a prompt file: {"en": [[name, ..., prompt], ...], ...}. Anything but an object of arrays
// gives none; an element of "en" that is not a non-empty array of strings is skipped.
std::vector<Role> parseRoles(std::string_view json);
// parseRoles of the file; none when it cannot be read.
std::vector<Role> loadRoles(const std::filesystem::path &file);
inline constexpr const char *kPromptsFileName = "chat_prompts.json";
// The roles of the prompt file beside the executable, read once per process. Any thread.
const std::vector<Role> &promptRoles();

enum class Show { none, command, role };

struct State {
    std::vector<Command> commands; // listed now (after filtering)
    std::vector<Role> roles;       // listed now (after filtering)
    // The highlighted entry's identifier: the opening entry (openingId) whenever the list opens or
    // changes, then wherever `select` moves it.
    std::string selectedId;
    Show show = Show::none;
    bool operator==(const State &) const = default;
};
// The entry a list opens on: the roles at their start (a list that scrolls, its first role in
// view), the commands at their end (the one nearest to the input); empty when nothing is offered.
std::string openingId(const State &state);
// The offered commands and every role.
State initialState(const std::vector<Role> &roles);

namespace act {
struct Show {
    chattoolbar::Show value;
    bool operator==(const Show &) const = default;
};
struct Command {
    chattoolbar::Command command;
    bool operator==(const Command &) const = default;
};
struct Role {
    chattoolbar::Role role;
    bool operator==(const Role &) const = default;
};
// The whole input text; refills the list being offered.
struct Fetch {
    std::string text;
    bool operator==(const Fetch &) const = default;
};
struct Select {
    std::string id;
    bool operator==(const Select &) const = default;
};
} // namespace act
namespace dlg {
struct Command {
    chattoolbar::Command command;
    bool operator==(const Command &) const = default;
};
struct Role {
    chattoolbar::Role role;
    bool operator==(const Role &) const = default;
};
} // namespace dlg

using Action =
    std::variant<dlg::Command, dlg::Role, act::Show, act::Command, act::Role, act::Fetch, act::Select>;

struct Deps {
    // Every role `fetch` filters; promptRoles() when unset.
    std::shared_ptr<const std::vector<Role>> roles;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::chattoolbar

namespace tw {
struct ChatToolbarFeature {
    using State = chattoolbar::State;
    using Action = chattoolbar::Action;
    using Deps = chattoolbar::Deps;
};
} // namespace tw
