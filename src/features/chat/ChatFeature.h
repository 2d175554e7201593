// The Copilot chat: the conversation state and the window it is shown in.
#pragma once

#include "features/shared/AnalyticsEvent.h"
#include "features/shared/Services.h"
#include "store/Effect.h"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tw::chat {

struct Message {
    enum class Role { unknown, system, user, assistant };
    enum class Status { processing, success, failure };
    std::string id;
    Role role = Role::unknown;
    std::string content;
    long long created = 0; // seconds since 1970
    Status status = Status::success;
    bool operator==(const Message&) const = default;
};

inline constexpr const char* kGreeting = "Hello! I'm your personal assistant. What can I do for you today?";

struct State {
    std::vector<Message> messages;
    std::string token;
    std::string selectedText;
    bool operator==(const State&) const = default;
};

// The chat's starting state: one greeting, which is never sent to the service.
State initialState(long long now, std::string greetingId);

namespace act {
struct Setup {
    bool operator==(const Setup&) const = default;
};
struct Show {
    bool operator==(const Show&) const = default;
};
} // namespace act
namespace upd {
struct SelectedText {
    std::string text;
    bool operator==(const SelectedText&) const = default;
};
} // namespace upd
using Action = std::variant<act::Setup, act::Show, upd::SelectedText>;

inline constexpr const char* kChatWindow = "chat.window";

struct Deps {
    WindowOpener* windows = nullptr;
    Analytics* analytics = nullptr;
    ShortcutRegistry* shortcuts = nullptr;
    // Calls back with the editor's selected text whenever it changes, until the subscription ends.
    std::function<Subscription(std::function<void(std::string)>)> selectionChanges;
};

Effect<Action> reduce(State& state, const Action& action, const Deps& deps);

} // namespace tw::chat

namespace tw {
struct ChatFeature {
    using State = chat::State;
    using Action = chat::Action;
};
} // namespace tw
