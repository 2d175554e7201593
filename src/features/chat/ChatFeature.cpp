#include "features/chat/ChatFeature.h"

#include "features/chat/AnswerMailbox.h"
#include "features/chat/ChatClient.h"
#include "features/chat/ChatMarkdown.h"

#include "base/Overloaded.h"
#include "base/StringHelpers.h"
#include "features/shared/AnalyticsEffect.h"
#include "features/shared/ShortcutName.h"
#include "support/Logger.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tw::chat {

namespace {

using E = Effect<Action>;

bool blank(const std::string &text) {
    return trimmingWhitespaceAndNewlines(text).empty();
}

// Asks the service and grows the answer in its own row: a placeholder first (found again by the
// question's id), then the text appended in place as it comes, then the end. A failure, and an
// answer that brought no text, are shown on the answer and logged; the tokens never are.
E request(Question question, AuthToken token, const Deps &deps) {
    return E::run([service = deps.service, now = deps.now, mainQueue = deps.mainQueue,
                   question = std::move(question),
                   token = std::move(token)](const Send<Action> &send, std::stop_token stop) {
        const long long started = now();
        send(upd::Message{Message{"", Message::Role::assistant, started, "", Message::Status::processing, "",
                                  question.id}});
        auto failed = [&](const ChatError &error) {
            if (stop.stop_requested())
                return;
            TW_ERROR("chat: " + error.text());
            send(upd::Finish{question.id, Message::Status::failure, error.text()});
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
        auto mailbox = AnswerMailbox::make(question.id, started, mainQueue,
                                           [send](upd::Append text) { send(std::move(text)); });
        bool anyText = false;
        std::optional<std::string> finishReason;
        auto ended = service->chatStream(
            question, usable,
            [&](const Piece &piece) {
                if (!piece.choices.empty()) {
                    const auto &choice = piece.choices.front();
                    if (!anyText && choice.delta.content)
                        anyText = !blank(*choice.delta.content);
                    if (choice.finishReason)
                        finishReason = choice.finishReason;
                }
                mailbox->add(piece);
            },
            stop);
        mailbox->close();
        if (!ended) {
            failed(ended.error());
            return;
        }
        if (stop.stop_requested())
            return;
        if (!anyText) {
            // Never an empty success: the row says that nothing came, and why when the service said.
            const std::string notice = emptyAnswerNotice(finishReason);
            TW_ERROR("chat: " + notice);
            send(upd::Finish{question.id, Message::Status::failure, notice});
            return;
        }
        send(upd::Finish{question.id, Message::Status::success, ""});
    });
}

// The row of the answer to `questionId`, searched from the end (where answers in progress are).
Message *answerRow(std::vector<Message> &messages, const std::string &questionId) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->questionId == questionId)
            return &*it;
    return nullptr;
}

// The answer to `questionId` cleared while it was coming, put back at the end of the conversation
// with all of its text so far; null when it was not cleared.
Message *answerBack(State &state, const std::string &questionId) {
    auto it = std::find_if(state.answersCleared.begin(), state.answersCleared.end(),
                           [&](const Message &m) { return m.questionId == questionId; });
    if (it == state.answersCleared.end())
        return nullptr;
    state.messages.push_back(std::move(*it));
    state.answersCleared.erase(it);
    return &state.messages.back();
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

namespace {

// Room for `bytes` in `text`. On Linux its pages may be large ones: a long answer grows by
// megabytes at a hand-over, and every small page it reaches costs a fault of its own (on a
// virtual machine, thousands of them held the main thread for longer than copying the text).
void reserveLongText(std::string &text, std::size_t bytes) {
    text.reserve(bytes);
#if defined(__linux__)
    constexpr std::uintptr_t kLargePage = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t from = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = (begin + text.capacity()) & ~(kLargePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
}

} // namespace

void appendAnswerText(std::string &into, std::string_view text, std::size_t most) {
    constexpr std::size_t kLong = 1u << 20;
    const std::size_t size = into.size() + text.size();
    if (size > into.capacity() && size > kLong && size <= most)
        reserveLongText(into, most);
    into.append(text);
}

void appendAnswerText(std::string &into, std::string_view text) {
    appendAnswerText(into, text, kMaxAnswerTextBytes);
}

std::string emptyAnswerNotice(const std::optional<std::string> &finishReason) {
    std::string notice = "No answer came back";
    if (finishReason && !finishReason->empty())
        notice += " (finish reason: " + *finishReason + ")";
    return notice + ".";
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
                return E::merge({logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickChatAsk()),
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
                // Each answer keeps to its own row: an answer that has not begun yet (no id) is never
                // taken over by another message.
                const Message &incoming = a.message;
                Message *row = nullptr;
                if (!incoming.questionId.empty()) {
                    row = answerRow(state.messages, incoming.questionId);
                } else if (!incoming.id.empty()) {
                    auto it =
                        std::find_if(state.messages.begin(), state.messages.end(), [&](const Message &m) {
                            return m.questionId.empty() && m.id == incoming.id;
                        });
                    row = it == state.messages.end() ? nullptr : &*it;
                }
                if (row)
                    *row = incoming;
                else
                    row = &state.messages.emplace_back(incoming);
                // Its text was set, not added to.
                row->growth = 0;
                return E::none();
            },
            [&](const upd::Append &a) {
                Message *row = answerRow(state.messages, a.questionId);
                if (!row)
                    row = answerBack(state, a.questionId);
                if (!row) {
                    state.messages.push_back(
                        Message{"", a.role, a.created, a.id, Message::Status::processing, "", a.questionId});
                    row = &state.messages.back();
                }
                // From here on its text is only added to, until it is set anew.
                if (row->growth == 0)
                    row->growth = nextGrowthMark();
                appendAnswerText(row->content, a.text);
                row->id = a.id;
                row->created = a.created;
                row->role = a.role;
                return E::none();
            },
            [&](const upd::Finish &a) {
                Message *row = answerRow(state.messages, a.questionId);
                if (!row)
                    row = answerBack(state, a.questionId);
                if (!row) {
                    if (a.status != Message::Status::failure)
                        return E::none();
                    state.messages.push_back(Message{"", Message::Role::assistant, deps.now(), "",
                                                     Message::Status::processing, "", a.questionId});
                    row = &state.messages.back();
                }
                row->status = a.status;
                row->error = a.error;
                return E::none();
            },
            [&](const upd::EditContent &a) {
                state.editContent = a.text;
                ++state.editRevision.value;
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
                std::vector<Message> kept;
                for (Message &m : state.messages) {
                    if (m.role != Message::Role::user && m.role != Message::Role::assistant)
                        kept.push_back(std::move(m));
                    else if (!m.questionId.empty() && m.status == Message::Status::processing)
                        // An answer still coming keeps what it has so far: its next text brings it back.
                        state.answersCleared.push_back(std::move(m));
                }
                state.messages = std::move(kept);
                return E::none();
            },
            [&](const act::Edit &a) {
                state.editMessage = a.message;
                auto logged = logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickChatEdit());
                if (!a.message)
                    return logged;
                return E::merge({logged, E::send(upd::EditContent{a.message->content})});
            },
            [&](const act::OpenLink &a) {
                if (!isSafeLink(a.url, false)) {
                    // An answer is outside input: nothing but the web and mail leaves through it.
                    TW_INFO("chat: a link other than http, https or mailto was not opened");
                    return E::none();
                }
                return E::fireAndForget([urls = deps.urls, url = a.url] {
                    if (urls)
                        urls->open(url);
                });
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
                return E::merge({E::main([windows = deps.windows](const Send<Action> &) {
                                     if (windows)
                                         windows->openWindow(kChatWindow);
                                 }),
                                 logAnalytics<Action>(deps.analytics,
                                                      AnalyticsEvent::show(AnalyticsEvent::Screen::chat))});
            },
        },
        action);
}

} // namespace tw::chat
