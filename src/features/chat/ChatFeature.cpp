#include "features/chat/ChatFeature.h"

#include "accessibility/Utf16.h"
#include "base/Overloaded.h"
#include "base/StringHelpers.h"
#include "features/shared/ShortcutName.h"
#include "support/Logger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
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

// The text of an answer between the thread that reads it and the main queue: what arrives while
// the main queue is busy (or within a few milliseconds) goes over in one action, so a fast answer
// neither floods the queue with one action per piece nor lags behind.
class AnswerMailbox : public std::enable_shared_from_this<AnswerMailbox> {
public:
    AnswerMailbox(std::string questionId, long long created, Scheduler *mainQueue, Send<Action> send)
        : m_questionId(std::move(questionId)), m_created(created), m_mainQueue(mainQueue),
          m_send(std::move(send)) {}

    // The reading thread.
    void add(const Piece &piece) {
        std::lock_guard lock(m_mutex);
        if (!m_pending)
            m_pending = upd::Append{m_questionId, "", "", m_created, Message::Role::assistant};
        if (!piece.choices.empty()) {
            const auto &delta = piece.choices.front().delta;
            if (delta.content)
                m_pending->text += *delta.content;
            auto role = delta.role ? roleNamed(*delta.role) : std::nullopt;
            m_pending->role = role ? *role : Message::Role::assistant;
        }
        m_pending->id = piece.id;
        m_pending->created = piece.created;
        if (!m_mainQueue) {
            hand();
            return;
        }
        if (m_posted)
            return;
        m_posted = true;
        auto handOver = [self = shared_from_this()] {
            std::lock_guard lock(self->m_mutex);
            self->m_posted = false;
            self->hand();
        };
        // At most one hand-over every 36 ms. The answer is read in bursts 48 ms apart
        // (kAnswerReadInterval), so each burst goes over in one post; a timer (a further wake-up of
        // the main queue) only for text that comes sooner. The GUI thread's cost is the drawing,
        // which the view paces.
        constexpr auto kGap = kAnswerReadInterval * 3 / 4;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_due >= kGap) {
            m_due = now;
            m_mainQueue->post(std::move(handOver));
        } else {
            m_due += kGap;
            m_mainQueue->schedule(m_due - now, std::move(handOver)).release();
        }
    }
    // What is left, before the answer's end is sent. The reading thread.
    void flush() {
        std::lock_guard lock(m_mutex);
        hand();
    }

private:
    // Sends (the action is queued for the main queue) while the lock is held, so the actions keep
    // the order of the text.
    void hand() {
        if (m_pending)
            m_send(std::move(*m_pending));
        m_pending.reset();
    }

    const std::string m_questionId;
    const long long m_created;
    Scheduler *const m_mainQueue;
    const Send<Action> m_send;
    std::mutex m_mutex;
    std::optional<upd::Append> m_pending;
    bool m_posted = false;
    // When the last hand-over was due.
    std::chrono::steady_clock::time_point m_due{};
};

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
        auto mailbox = std::make_shared<AnswerMailbox>(question.id, started, mainQueue, send);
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
        mailbox->flush();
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

std::optional<std::string> selectedText(const EditorSelection &selection) {
    if (!selection.range)
        return std::nullopt;
    const auto range = *selection.range;
    if (range.lower < 0 || range.upper <= range.lower)
        return std::nullopt;
    // Only the text up to the selection's end is converted: an editor's text runs to megabytes and a
    // selection is mostly near the caret. No character takes more than three bytes a unit, and a cut
    // before a byte that starts a character reads as the same units as the whole text does.
    std::string_view value = selection.value;
    if (range.upper < static_cast<std::int64_t>(value.size() / 3)) {
        std::size_t cut = static_cast<std::size_t>(range.upper) * 3 + 4;
        while (cut < value.size() && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            ++cut;
        value = value.substr(0, cut);
    }
    const std::u16string units = ax::toUtf16(value);
    if (range.upper > static_cast<std::int64_t>(units.size()))
        return std::nullopt;
    return ax::toUtf8(std::u16string_view(units).substr(range.lower, range.upper - range.lower));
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
                    state.messages.push_back(incoming);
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
                row->content += a.text;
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
