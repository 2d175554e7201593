#include "features/chat/ChatFeature.h"

#include "accessibility/Utf16.h"
#include "base/Overloaded.h"
#include "base/StringHelpers.h"
#include "features/shared/ShortcutName.h"
#include "support/Logger.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace tw::chat {

namespace {

using E = Effect<Action>;

bool blank(const std::string &text) {
    return trimmingWhitespaceAndNewlines(text).empty();
}

E logEvent(Analytics *analytics, AnalyticsEvent event) {
    return E::fireAndForget([analytics, event] {
        if (analytics)
            analytics->log(event);
    });
}

// Asks the service and grows the answer in the conversation: a placeholder first, then one version
// per piece, then the finished answer. A failure is shown on the answer and logged; the tokens
// never are.
E request(Question question, AuthToken token, const Deps &deps) {
    return E::run([service = deps.service, now = deps.now, question = std::move(question),
                   token = std::move(token)](const Send<Action> &send, std::stop_token stop) {
        Message answer{"", Message::Role::assistant, now(), "", Message::Status::processing, ""};
        send(upd::Message{answer});
        auto failed = [&](const ChatError &error) {
            if (stop.stop_requested())
                return;
            TW_ERROR("chat: " + error.text());
            answer.status = Message::Status::failure;
            answer.error = error.text();
            send(upd::Message{answer});
        };
        if (!service) {
            failed(ChatError{ChatError::Kind::transport, "no chat service"});
            return;
        }
        AuthToken usable = token;
        if (!usable.isValid(now())) {
            auto fetched = service->fetchAuthToken(stop);
            if (!fetched) {
                failed(fetched.error());
                return;
            }
            usable = *fetched;
            send(upd::AuthToken{usable});
        }
        auto ended = service->chatStream(
            question, usable,
            [&](const Piece &piece) {
                if (!piece.choices.empty()) {
                    const auto &delta = piece.choices.front().delta;
                    if (delta.content)
                        answer.content += *delta.content;
                    auto role = delta.role ? roleNamed(*delta.role) : std::nullopt;
                    answer.role = role ? *role : Message::Role::assistant;
                }
                answer.id = piece.id;
                answer.created = piece.created;
                send(upd::Message{answer});
            },
            stop);
        if (!ended) {
            failed(ended.error());
            return;
        }
        answer.status = Message::Status::success;
        send(upd::Message{answer});
    });
}

E setup(const Deps &deps) {
    auto shortcut = E::publisher([shortcuts = deps.shortcuts](const Send<Action> &send) {
        if (!shortcuts)
            return Subscription();
        return shortcuts->onKeyDown(ShortcutName::copilotChat.name, [send] { send(act::Show{}); });
    });
    auto selection = E::publisher([changes = deps.selectionChanges](const Send<Action> &send) {
        if (!changes)
            return Subscription();
        return changes([send](const EditorSelection &s) {
            // A selection that becomes empty leaves the last one in place.
            if (auto text = selectedText(s); text && !text->empty())
                send(upd::SelectedText{std::move(*text)});
        });
    });
    return E::merge({shortcut, selection});
}

E reduceToolbarReport(const chattoolbar::Action &action) {
    if (auto *command = std::get_if<chattoolbar::dlg::Command>(&action)) {
        if (command->command == chattoolbar::Command::clear)
            return E::merge({E::send(upd::Clear{}), E::send(upd::EditContent{""})});
        return E::none();
    }
    if (auto *role = std::get_if<chattoolbar::dlg::Role>(&action))
        return E::send(upd::EditContent{role->role.description});
    return E::none();
}

} // namespace

State initialState(long long now, std::string greetingId, const std::vector<chattoolbar::Role> &roles) {
    State s;
    s.toolbar = chattoolbar::initialState(roles);
    s.messages.push_back(
        Message{kGreeting, Message::Role::unknown, now, std::move(greetingId), Message::Status::success, ""});
    return s;
}

std::optional<std::string> selectedText(const EditorSelection &selection) {
    if (!selection.range)
        return std::nullopt;
    const auto range = *selection.range;
    const std::u16string units = ax::toUtf16(selection.value);
    if (range.lower < 0 || range.upper <= range.lower ||
        range.upper > static_cast<std::int64_t>(units.size()))
        return std::nullopt;
    return ax::toUtf8(std::u16string_view(units).substr(range.lower, range.upper - range.lower));
}

long long secondsSince1970() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(
        overloaded{
            [&](const act::Ask &a) {
                if (blank(a.question.prompt) && blank(a.question.selection))
                    return E::none();
                if (state.sessionId.empty())
                    state.sessionId = deps.uuid() + std::to_string(deps.now() * 1000);
                if (state.machineId.empty())
                    state.machineId = deps.uuid();
                Question sent{state.sessionId,
                              state.machineId,
                              a.question.id,
                              a.question.prompt,
                              state.selectedText.empty() ? a.question.selection : state.selectedText,
                              state.messages};
                // No cancellation id: a question asked while an answer streams runs beside it.
                return E::merge({logEvent(deps.analytics, AnalyticsEvent::clickChatAsk()),
                                 E::send(upd::EditContent{""}), E::send(upd::Question{sent}),
                                 request(sent, state.authToken, deps)});
            },
            [&](const upd::AuthToken &a) {
                state.authToken = a.token;
                return E::none();
            },
            [&](const upd::Question &a) {
                if (state.editMessage) {
                    Message edited = *state.editMessage;
                    edited.content = a.question.prompt;
                    edited.status = Message::Status::processing;
                    return E::merge({E::send(act::Edit{std::nullopt}), E::send(upd::Message{edited})});
                }
                return E::send(upd::Message{Message{a.question.prompt, Message::Role::user, deps.now(),
                                                    a.question.id, Message::Status::processing, ""}});
            },
            [&](const upd::Message &a) {
                for (auto &m : state.messages) {
                    if (m.id == a.message.id || m.id.empty()) {
                        m = a.message;
                        return E::none();
                    }
                }
                state.messages.push_back(a.message);
                return E::none();
            },
            [&](const upd::EditContent &a) {
                state.editContent = a.text;
                if (state.toolbar.show == chattoolbar::Show::none)
                    return E::none();
                if (a.text.empty())
                    return E::send(chattoolbar::Action(chattoolbar::act::Show{chattoolbar::Show::none}));
                return E::send(chattoolbar::Action(chattoolbar::act::Fetch{a.text}));
            },
            [&](const upd::SelectedText &a) {
                state.selectedText = a.text;
                return E::none();
            },
            [&](const upd::Clear &) {
                std::erase_if(state.messages, [](const Message &m) {
                    return m.role == Message::Role::user || m.role == Message::Role::assistant;
                });
                return E::none();
            },
            [&](const act::Edit &a) {
                state.editMessage = a.message;
                auto logged = logEvent(deps.analytics, AnalyticsEvent::clickChatEdit());
                if (!a.message)
                    return logged;
                return E::merge({logged, E::send(upd::EditContent{a.message->content})});
            },
            [&](const chattoolbar::Action &a) {
                auto child =
                    chattoolbar::reduce(state.toolbar, a, deps.toolbar).map([](chattoolbar::Action c) {
                        return Action(std::move(c));
                    });
                return mergeEffects<Action>({std::move(child), reduceToolbarReport(a)});
            },
            [&](const act::Setup &) { return setup(deps); },
            [&](const act::Show &) {
                return E::main([windows = deps.windows, analytics = deps.analytics](const Send<Action> &) {
                    if (windows)
                        windows->openWindow(kChatWindow);
                    if (analytics)
                        analytics->log(AnalyticsEvent::show(AnalyticsEvent::Screen::chat));
                });
            },
        },
        action);
}

} // namespace tw::chat
