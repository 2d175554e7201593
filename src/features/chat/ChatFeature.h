// The Copilot chat: the conversation, the text being typed, the code selected in the editor and the
// chat token; a question becomes a streaming request whose answer grows in the conversation.
#pragma once

#include "base/Scheduler.h"
#include "base/Signal.h"
#include "base/StringHelpers.h"

#include "features/chat/ChatService.h"
#include "features/chat/ChatToolbarFeature.h"
#include "features/chat/EditorSelection.h"
#include "features/shared/AnalyticsEvent.h"
#include "features/shared/ShortcutRegistry.h"
#include "features/shared/UrlOpener.h"
#include "features/shared/WindowOpener.h"
#include "store/Effect.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::chat {

inline constexpr const char *kGreeting = "Hello! I'm your personal assistant. What can I do for you today?";
inline constexpr const char *kChatWindow = "chat.window";

// Counts the texts the input field has held, so that a view can tell a new one from the one it drew
// without comparing them (a question may be megabytes). It is not part of what a state is: states
// that hold equal texts are equal whatever their revisions.
struct EditRevision {
    std::uint64_t value = 0;
    bool operator==(const EditRevision &) const { return true; }
};

struct State {
    chattoolbar::State toolbar;
    AuthToken authToken;                // the last chat token received; reused while valid
    std::vector<Message> messages;      // oldest first, starting with the greeting
    std::string editContent;            // the input field's text
    EditRevision editRevision;          // one more for each text `editContent` took
    std::string sessionId;              // made at the first question
    std::string machineId;              // made at the first question
    std::optional<Message> editMessage; // the message being edited; its replacement keeps its place
    std::string selectedText;           // the last non-empty text selected in the editor
    // Answers cleared from the conversation while they were still coming, with their text so far:
    // each comes back whole, at the end of the conversation, with its next text or its end.
    std::vector<Message> answersCleared;
    bool operator==(const State &) const = default;
};

// The starting state: the greeting (never sent to the service) and the picker over `roles`.
State initialState(long long now, std::string greetingId,
                   const std::vector<chattoolbar::Role> &roles = chattoolbar::promptRoles());

namespace act {
// A question from the input: a new `id` and the typed `prompt`; the rest is filled in here.
struct Ask {
    Question question;
    bool operator==(const Ask &) const = default;
};
// Starts editing a user message; none ends editing.
struct Edit {
    std::optional<Message> message;
    bool operator==(const Edit &) const = default;
};
// A link of an answer was clicked: opened in the browser when it is a web or mail address.
struct OpenLink {
    std::string url; // as written in the answer
    bool operator==(const OpenLink &) const = default;
};
struct Setup : Signal<Setup> {};
struct Show : Signal<Show> {};
} // namespace act
namespace upd {
struct AuthToken {
    chat::AuthToken token;
    bool operator==(const AuthToken &) const = default;
};
struct Question {
    chat::Question question;
    bool operator==(const Question &) const = default;
};
// An answer (a message with a `questionId`) replaces the answer to the same question; another
// message with an id replaces the message with that id; anything else is appended.
struct Message {
    chat::Message message;
    bool operator==(const Message &) const = default;
};
// Text that arrived for the answer to question `questionId`, added to the end of its content in
// place; the answer takes the last piece's id, time and role. When the conversation no longer
// holds the answer (it was cleared), the answer so far comes back at its end with the text added.
struct Append {
    std::string questionId;
    std::string text;
    std::string id;
    long long created = 0;
    chat::Message::Role role = chat::Message::Role::assistant;
    bool operator==(const Append &) const = default;
};
// The answer to question `questionId` has ended with `status` (and why, for a failure). An answer
// cleared meanwhile comes back whole at the end of the conversation; a failure is shown even when
// nothing of the answer was kept.
struct Finish {
    std::string questionId;
    chat::Message::Status status = chat::Message::Status::success;
    std::string error;
    bool operator==(const Finish &) const = default;
};
struct EditContent {
    std::string text;
    bool operator==(const EditContent &) const = default;
};
struct SelectedText {
    std::string text;
    bool operator==(const SelectedText &) const = default;
};
// Removes the user's questions and the answers, keeping the greeting and system messages. Answers
// still coming are kept aside (State::answersCleared) until their next text.
struct Clear : Signal<Clear> {};
} // namespace upd

using Action = std::variant<act::Ask, upd::AuthToken, upd::Question, upd::Message, upd::Append, upd::Finish,
                            upd::EditContent, upd::SelectedText, upd::Clear, act::Edit, act::OpenLink,
                            chattoolbar::Action, act::Setup, act::Show>;

// What the answer's row says when the service ended it without any text.
std::string emptyAnswerNotice(const std::optional<std::string> &finishReason);

// Appends `text` to the text of an answer that grows at its end. Once the text is long, room for
// all that an answer may hold (`most`, at most kMaxAnswerTextBytes) is taken at once (address
// space: its pages are used only as the text reaches them), so that it is not copied into a larger
// buffer again: each such copy of a long answer held the main thread for as long as it took to
// copy all of it.
void appendAnswerText(std::string &into, std::string_view text);
void appendAnswerText(std::string &into, std::string_view text, std::size_t most);

// A new random UUID in its canonical upper-case form (36 characters).
using tw::newUUID;
// Whole seconds since 1970, now.
long long secondsSince1970();

struct Deps {
    WindowOpener *windows = nullptr;
    Analytics *analytics = nullptr;
    ShortcutRegistry *shortcuts = nullptr;
    ChatService *service = nullptr;
    // Opens the answers' links; waited for on the store's pool.
    UrlOpener *urls = nullptr;
    // Calls back, on any thread, at every selection change in the editor until the subscription
    // ends.
    std::function<Subscription(std::function<void(EditorSelection)>)> selectionChanges;
    // The store's main queue. When given, an answer's text is handed over at its pace
    // (pace::kHandOverInterval, AnswerMailbox); otherwise each piece is its own action.
    Scheduler *mainQueue = nullptr;
    std::function<long long()> now = secondsSince1970;
    std::function<std::string()> uuid = newUUID;
    chattoolbar::Deps toolbar;
};

// Main thread. The picker's reducer runs first on its own actions, then the chat's.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::chat

namespace tw {
struct ChatFeature {
    using State = chat::State;
    using Action = chat::Action;
    using Deps = chat::Deps;
    using Message = chat::Message;
    using Question = chat::Question;
    using AuthToken = chat::AuthToken;
    using Piece = chat::Piece;
};
} // namespace tw
