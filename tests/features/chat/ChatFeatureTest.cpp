/*
 * Tests the chat feature's reducer and effects. Most tests drive a test store: they send an action
 * with the state change it must make, then receive each action the effects feed back, in order. A
 * scripted FakeChatService stands in for the network. It answers each question id from a fixed
 * list of pieces, holds it behind a gate until open(), or streams it live, piece by piece, as
 * deliver() hands pieces over until end(). The ChatTest fixture wires fakes and a fixed clock into
 * Deps and supplies helpers that build questions, rows and appends. The free tests check how
 * editor selections convert and the shape of new UUIDs.
 */
#include "features/chat/ChatFeature.h"
#include "SettleJobs.h"
#include "accessibility/Utf16.h"
#include "features/chat/AnswerPace.h"
#include "features/shared/ShortcutName.h"
#include "support/Logger.h"
#include "testing/Fakes.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

using namespace tw;
using namespace tw::chat;

namespace {

using Role = Message::Role;
using Status = Message::Status;
namespace bar = chattoolbar;

// Fixed time returned by deps.now, and the created time the message helpers use; token lifetimes
// are set relative to it, as in kNow + 600.
constexpr long long kNow = 1000;

Piece piece(std::string id, long long created, std::optional<std::string> content,
            std::optional<std::string> role = std::nullopt) {
    // Each piece carries exactly one choice; a nullopt content gives a piece with no text, like
    // the role-only first piece of the first test.
    return Piece{created, std::move(id), {Piece::Choices{{std::move(content), std::move(role)}}}};
}

// Answers from a script. A question whose id is gated waits for open() before its answer streams;
// one whose id is live streams what the test delivers, piece by piece, until it ends it.
class FakeChatService : public ChatService {
public:
    // By default the fetch succeeds with a token good for 600 past kNow; tests assign a fail(...)
    // here to make the fetch itself fail.
    Result<AuthToken, ChatError> token = AuthToken{"chat-token", kNow + 600};
    std::map<std::string, std::vector<Piece>> pieces; // by question id
    std::map<std::string, ChatError> failures;        // by question id: how the stream ends
    std::map<std::string, bool> gates;                // by question id: true once open
    // State of one live answer: pieces waiting to go over, how many onPiece has already received,
    // and whether the test has ended it.
    struct Live {
        std::deque<Piece> coming;
        int delivered = 0;
        bool ended = false;
    };
    std::map<std::string, Live> live; // by question id

    // Counts fetches, so a test can prove a kept token was reused (fetches stays 1 across two
    // questions) or never needed (0).
    Result<AuthToken, ChatError> fetchAuthToken(std::stop_token) override {
        std::lock_guard lock(m_mutex);
        ++fetches;
        return token;
    }
    // Records the question and its token, waits at the gate if the id has one, then streams either
    // the live answer or the scripted pieces followed by the scripted ending.
    Result<void, ChatError> chatStream(const Question &q, const AuthToken &t,
                                       const std::function<void(const Piece &)> &onPiece,
                                       std::stop_token stop) override {
        std::unique_lock lock(m_mutex);
        asked.push_back(q);
        tokens.push_back(t.token);
        // Only ids placed in gates wait here. The wait also returns once stop is requested, and
        // the code then falls through to the streaming below.
        if (gates.count(q.id))
            m_cv.wait(lock, stop, [&] { return gates[q.id]; });
        if (auto it = live.find(q.id); it != live.end()) {
            Live &answer = it->second;
            for (;;) {
                // Wakes for a new piece or for the end. Pieces queued before end() still go over
                // first, because the return below needs an empty queue.
                m_cv.wait(lock, stop, [&] { return !answer.coming.empty() || answer.ended; });
                if (stop.stop_requested() || answer.coming.empty())
                    return {};
                Piece next = answer.coming.front();
                answer.coming.pop_front();
                // The mutex is released around the callback, so code reached from onPiece can call
                // back into this service without deadlocking on the mutex.
                lock.unlock();
                onPiece(next);
                lock.lock();
                // The count and the notify are what deliver() waits on to learn that its piece
                // went through.
                ++answer.delivered;
                m_cv.notify_all();
            }
        }
        // operator[] makes an empty list for an unscripted id, so such a question streams nothing
        // and succeeds. The second question of the first test relies on this to get its "No answer
        // came back." row.
        auto script = pieces[q.id];
        auto failure = failures.find(q.id);
        std::optional<ChatError> end;
        if (failure != failures.end())
            end = failure->second;
        lock.unlock();
        for (const auto &p : script)
            onPiece(p);
        lock.lock();
        streamed.insert(q.id);
        m_cv.notify_all();
        lock.unlock();
        // The failure is returned only after every scripted piece, so text that arrived stays on
        // the answer, as in the "Partial" case.
        if (end)
            return fail(*end);
        return {};
    }
    // Waits until the answer to `id` has handed over all its pieces.
    bool waitUntilStreamed(const std::string &id) {
        std::unique_lock lock(m_mutex);
        // Times out after 20 seconds and returns false, so a test asserts instead of hanging.
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return streamed.count(id) > 0; });
    }
    // Hands `p` to the live answer to `id` and waits until it went through.
    void deliver(const std::string &id, Piece p) {
        std::unique_lock lock(m_mutex);
        Live &answer = live[id];
        answer.coming.push_back(std::move(p));
        // The target counts this piece and any queued before it. For example, with 1 delivered and
        // this piece alone in the queue, wanted is 2, so the call returns once onPiece has taken
        // this piece.
        const int wanted = answer.delivered + static_cast<int>(answer.coming.size());
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return answer.delivered >= wanted; });
    }
    void end(const std::string &id) {
        std::lock_guard lock(m_mutex);
        // A live stream that sees ended returns success once its queue is drained.
        live[id].ended = true;
        m_cv.notify_all();
    }
    void open(const std::string &id) {
        std::lock_guard lock(m_mutex);
        // The gate's wait predicate reads gates[q.id], so setting it to true here releases that
        // question's stream.
        gates[id] = true;
        m_cv.notify_all();
    }

    // Written under the mutex by chatStream; tests read them only after the store has settled or
    // finished.
    std::vector<Question> asked;
    std::vector<std::string> tokens;
    std::set<std::string> streamed;
    int fetches = 0;

private:
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
};

// gtest builds members in declaration order. The journal, the fakes, the service, selectionSink
// and uuids therefore all exist before deps = makeDeps() takes their addresses. The same holds for
// initial before greeting copies its first message.
struct ChatTest : ::testing::Test {
    tw::testing::Journal journal;
    tw::testing::FakeWindows windows{journal};
    tw::testing::FakeAnalytics analytics{journal};
    tw::testing::FakeShortcuts shortcuts;
    FakeChatService service;
    std::function<void(EditorSelection)> selectionSink;
    // deps.uuid yields "U1", "U2" and so on from this counter. It lives in the fixture, so a
    // second store in the same test goes on with "U3", "U4", as the failures test expects.
    int uuids = 0;
    Deps deps = makeDeps();
    // Starts with the "GREETING" row and a single role, "/explain", whose prompt is "Explain it."
    State initial = initialState(kNow, "GREETING", {{"/explain", "Explain it."}});
    Message greeting = initial.messages.front();

    Deps makeDeps() {
        Deps d;
        d.windows = &windows;
        d.analytics = &analytics;
        d.shortcuts = &shortcuts;
        d.service = &service;
        d.now = [] { return kNow; };
        d.uuid = [this] { return "U" + std::to_string(++uuids); };
        // Keeps the sink so tests can push selections by hand. The returned subscription nulls it
        // when cancelled, which the setup test checks after finish.
        d.selectionChanges = [this](std::function<void(EditorSelection)> sink) {
            selectionSink = std::move(sink);
            return Subscription([this] { selectionSink = nullptr; });
        };
        return d;
    }
    // The reducer captures a copy of deps taken now, so later changes to deps never reach it.
    // Tests that must set deps.mainQueue after building the store write their own lambda that
    // captures this.
    std::unique_ptr<tw::testing::TestStore<State, Action>> makeStore(State s) {
        return std::make_unique<tw::testing::TestStore<State, Action>>(
            std::move(s), [d = deps](State &st, const Action &a) { return reduce(st, a, d); });
    }
    // Fills only id, prompt and selection. The session, the machine and the history are added by
    // the reducer and show up in the upd::Question the test receives.
    static act::Ask ask(std::string id, std::string prompt, std::string selection = {}) {
        Question q;
        q.id = std::move(id);
        q.prompt = std::move(prompt);
        q.selection = std::move(selection);
        return act::Ask{q};
    }
    // A user row starts as processing, at kNow, with no error.
    static Message user(std::string id, std::string text) {
        return Message{std::move(text), Role::user, kNow, std::move(id), Status::processing, ""};
    }
    static Message answer(std::string id, std::string text, Status status, long long created = kNow,
                          std::string questionId = {}) {
        return Message{std::move(text),      Role::assistant, created, std::move(id), status, "",
                       std::move(questionId)};
    }
    // The row an answer starts as, before any of it came.
    static Message placeholder(std::string questionId) {
        return answer("", "", Status::processing, kNow, std::move(questionId));
    }
    // The first question of the session, up to its answer's empty row.
    static void askFirst(tw::testing::TestStore<State, Action> &store, const std::string &id,
                         const std::string &prompt) {
        // The first ask of a fresh store sets the session and machine ids, so this helper only
        // fits a store whose uuid counter is still at zero.
        store.send(ask(id, prompt), [](State &s) {
            s.sessionId = "U11000000";
            s.machineId = "U2";
        });
        // The input is already empty in the initial state, so clearing it changes nothing and no
        // mutation is given.
        store.receive(upd::EditContent{""});
        // Skips the Question's exact contents; the tests that use this helper check them elsewhere
        // or not at all.
        store.receiveWhere([](const Action &a) { return std::holds_alternative<upd::Question>(a); });
        store.receive(upd::Message{user(id, prompt)},
                      [&](State &s) { s.messages.push_back(user(id, prompt)); });
        store.receive(upd::Message{placeholder(id)},
                      [&](State &s) { s.messages.push_back(placeholder(id)); });
    }
    // Every appended piece is from the assistant; the second and third arguments become the answer
    // row's id and created time.
    static upd::Append text(std::string questionId, std::string content, std::string id, long long created) {
        return upd::Append{std::move(questionId), std::move(content), std::move(id), created,
                           Role::assistant};
    }
};

TEST_F(ChatTest, AQuestionStreamsItsAnswerIntoTheConversation) {
    // The first piece has only a role, the second only text, and the third an unknown role
    // "bogus".
    service.pieces["Q1"] = {piece("A", 77, std::nullopt, "assistant"), piece("A", 77, "Hello"),
                            piece("A", 78, ", world", "bogus")};
    auto store = makeStore(initial);
    store->send(upd::SelectedText{"let x = 1"}, [](State &s) { s.selectedText = "let x = 1"; });
    store->send(upd::EditContent{"What?"}, [](State &s) { s.editContent = "What?"; });
    store->send(ask("Q1", "What?"), [](State &s) {
        s.sessionId = "U11000000";
        s.machineId = "U2";
    });
    store->receive(upd::EditContent{""}, [](State &s) { s.editContent = ""; });
    // The question carries the session, the machine, the id, the prompt, the selected text and a
    // history holding only the greeting; the new user row is not yet part of it.
    const Question sent{"U11000000", "U2", "Q1", "What?", "let x = 1", {greeting}};
    store->receive(upd::Question{sent});
    store->receive(upd::Message{user("Q1", "What?")},
                   [](State &s) { s.messages.push_back(user("Q1", "What?")); });
    store->receive(upd::Message{placeholder("Q1")},
                   [](State &s) { s.messages.push_back(placeholder("Q1")); });
    // The state held no usable token: one is fetched and kept.
    store->receive(upd::AuthToken{AuthToken{"chat-token", kNow + 600}}, [](State &s) {
        s.authToken = AuthToken{"chat-token", kNow + 600};
    });
    // Each piece's text is added to the answer in place; an unknown role counts as the assistant's.
    store->receive(text("Q1", "", "A", 77),
                   [](State &s) { s.messages.back() = answer("A", "", Status::processing, 77, "Q1"); });
    store->receive(text("Q1", "Hello", "A", 77), [](State &s) { s.messages.back().content = "Hello"; });
    store->receive(text("Q1", ", world", "A", 78), [](State &s) {
        s.messages.back().content = "Hello, world";
        s.messages.back().created = 78;
    });
    store->receive(upd::Finish{"Q1", Status::success, ""},
                   [](State &s) { s.messages.back().status = Status::success; });

    // The second question reuses the session, the machine and the token.
    store->send(ask("Q2", "And?"));
    store->receive(upd::EditContent{""});
    store->receiveWhere([](const Action &a) {
        auto *q = std::get_if<upd::Question>(&a);
        // A history of 3 is the greeting, the first question and its finished answer.
        return q && q->question.sessionId == "U11000000" && q->question.history.size() == 3;
    });
    // Runs the remaining effects, including Q2's unscripted stream, which brings nothing.
    ASSERT_TRUE(tw::testing::settleJobs(*store));
    store->finish();
    EXPECT_EQ(service.fetches, 1);
    ASSERT_EQ(service.asked.size(), 2u);
    EXPECT_EQ(service.asked[0], sent);
    EXPECT_EQ(service.tokens, (std::vector<std::string>{"chat-token", "chat-token"}));
    // One select_content entry per question asked.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"log select_content", "log select_content"}));
    // The second answer brought nothing: never an empty success.
    Message empty = placeholder("Q2");
    empty.status = Status::failure;
    empty.error = "No answer came back.";
    EXPECT_EQ(store->state().messages.back(), empty);
}

TEST_F(ChatTest, BlankQuestionsAreDroppedAndASelectionAloneIsAsked) {
    // A token that expires at kNow + 1 is still used at kNow, so no fetch happens.
    initial.authToken = AuthToken{"still-good", kNow + 1};
    initial.editContent = " \n";
    auto store = makeStore(initial);
    // A prompt and a selection that are only whitespace change nothing and reach no service; the
    // next ask is still the one that sets the session.
    store->send(ask("Q0", " \n\t", "  "));
    store->send(ask("Q1", "", "func f()"), [](State &s) {
        s.sessionId = "U11000000";
        s.machineId = "U2";
    });
    store->receive(upd::EditContent{""}, [](State &s) { s.editContent = ""; });
    ASSERT_TRUE(tw::testing::settleJobs(*store));
    store->finish();
    ASSERT_EQ(service.asked.size(), 1u);
    EXPECT_EQ(service.asked[0].selection, "func f()");
    EXPECT_EQ(service.fetches, 0);
    // The user row keeps the empty prompt; the selection travels only in the question.
    EXPECT_EQ(store->state().messages[1], user("Q1", ""));
}

TEST_F(ChatTest, FailuresAreShownOnTheAnswerAndKeepWhatArrived) {
    // Here the token fetch fails, so the question never reaches chatStream.
    service.token = fail(ChatError{ChatError::Kind::tokenFileNotFound, ""});
    auto store = makeStore(initial);
    store->send(ask("Q1", "Hi"), [](State &s) {
        s.sessionId = "U11000000";
        s.machineId = "U2";
    });
    ASSERT_TRUE(tw::testing::settleJobs(*store));
    store->finish();
    // The error lands on the placeholder row, which keeps its empty id.
    Message failed = answer("", "", Status::failure, kNow, "Q1");
    failed.error = ChatError{ChatError::Kind::tokenFileNotFound, ""}.text();
    EXPECT_EQ(store->state().messages.back(), failed);
    EXPECT_TRUE(service.asked.empty());

    service.token = AuthToken{"t", kNow + 60};
    service.pieces["Q2"] = {piece("B", 5, "Partial")};
    service.failures["Q2"] = ChatError{ChatError::Kind::transport, "connection reset"};
    // A new store from the same initial state; its ids come from the fixture counter, so they are
    // U3 and U4.
    auto again = makeStore(initial);
    again->send(ask("Q2", "Hi"), [](State &s) {
        s.sessionId = "U31000000";
        s.machineId = "U4";
    });
    ASSERT_TRUE(tw::testing::settleJobs(*again));
    again->finish();
    const Message &last = again->state().messages.back();
    EXPECT_EQ(last.content, "Partial");
    EXPECT_EQ(last.status, Status::failure);
    EXPECT_NE(last.error.find("connection reset"), std::string::npos);
}

TEST_F(ChatTest, TwoQuestionsInFlightKeepTheirOwnRowsWhenOneFails) {
    initial.authToken = AuthToken{"t", kNow + 60};
    // Both gates are closed, so both answers stay in progress until the test opens them one by
    // one.
    service.gates = {{"Q1", false}, {"Q2", false}};
    service.failures["Q1"] = ChatError{ChatError::Kind::transport, "connection reset"};
    service.pieces["Q2"] = {piece("B", 2, "second")};
    auto store = makeStore(initial);
    // After this the rows are: greeting 0, Q1's question 1, Q1's empty answer 2; Q2 then adds rows
    // 3 and 4.
    askFirst(*store, "Q1", "one");
    // The second question does not take the first answer's row, which has no text yet.
    store->send(ask("Q2", "two"));
    store->receive(upd::EditContent{""});
    store->receiveWhere([](const Action &a) { return std::holds_alternative<upd::Question>(a); });
    store->receive(upd::Message{user("Q2", "two")},
                   [](State &s) { s.messages.push_back(user("Q2", "two")); });
    store->receive(upd::Message{placeholder("Q2")},
                   [](State &s) { s.messages.push_back(placeholder("Q2")); });
    service.open("Q2");
    store->receive(text("Q2", "second", "B", 2),
                   [](State &s) { s.messages[4] = answer("B", "second", Status::processing, 2, "Q2"); });
    store->receive(upd::Finish{"Q2", Status::success, ""},
                   [](State &s) { s.messages[4].status = Status::success; });
    // The first answer is still in progress in its own row.
    EXPECT_EQ(store->state().messages[2].status, Status::processing);
    service.open("Q1");
    const std::string why = ChatError{ChatError::Kind::transport, "connection reset"}.text();
    store->receive(upd::Finish{"Q1", Status::failure, why}, [&](State &s) {
        s.messages[2].status = Status::failure;
        s.messages[2].error = why;
    });
    store->finish();
    // The failure stays in the conversation, where the next question's history takes it along.
    store->send(ask("Q3", "three"));
    store->receiveWhere([](const Action &a) { return std::holds_alternative<upd::EditContent>(a); });
    store->receiveWhere([&](const Action &a) {
        auto *q = std::get_if<upd::Question>(&a);
        return q && q->question.history.size() == 5 && q->question.history[2].error == why;
    });
    // Drops Q3's remaining effects instead of receiving them one by one.
    store->skipInFlightEffects();
}

TEST_F(ChatTest, AnAnswerWithoutTextSaysSoAndIsLogged) {
    // The logger is reached before anything runs; the test's last line reads its file at
    // logfilePath() and looks for the notice there.
    logger();
    initial.authToken = AuthToken{"t", kNow + 60};
    Piece filtered = piece("F", 3, std::nullopt);
    filtered.choices[0].finishReason = "content_filter";
    service.pieces["Q1"] = {filtered};
    auto store = makeStore(initial);
    store->send(ask("Q1", "anything"), [](State &s) {
        s.sessionId = "U11000000";
        s.machineId = "U2";
    });
    ASSERT_TRUE(tw::testing::settleJobs(*store));
    store->finish();
    // The notice keeps the piece's id F and created 3, and it names the finish reason in the
    // error.
    Message notice = answer("F", "", Status::failure, 3, "Q1");
    notice.error = "No answer came back (finish reason: content_filter).";
    EXPECT_EQ(store->state().messages.back(), notice);
    EXPECT_NE(tw::testing::TempDir::read(logfilePath()).find(notice.error), std::string::npos);
}

TEST_F(ChatTest, TextThatComesWhileTheMainQueueIsBusyGoesOverInOneAction) {
    initial.authToken = AuthToken{"t", kNow + 60};
    service.pieces["Q1"] = {piece("A", 1, "one "), piece("A", 2, "two "), piece("A", 3, "three")};
    // The gate holds the scripted pieces until the store has taken its first steps.
    service.gates["Q1"] = false;
    auto store = std::make_unique<tw::testing::TestStore<State, Action>>(
        initial, [this](State &st, const Action &a) { return reduce(st, a, deps); });
    // Effects scheduled on this scheduler run only when the test store runs it, which lets text
    // pile up while the main queue is busy.
    deps.mainQueue = &store->scheduler();
    askFirst(*store, "Q1", "count");
    // The three pieces arrive while nothing runs on the main queue.
    service.open("Q1");
    // All three pieces have gone over before the main queue ran. They arrive as one Append with
    // the joined text and the last piece's id and created time.
    ASSERT_TRUE(service.waitUntilStreamed("Q1"));
    store->receive(text("Q1", "one two three", "A", 3), [](State &s) {
        s.messages.back() = answer("A", "one two three", Status::processing, 3, "Q1");
    });
    store->receive(upd::Finish{"Q1", Status::success, ""},
                   [](State &s) { s.messages.back().status = Status::success; });
    store->finish();
}

TEST_F(ChatTest, OnlyWebAndMailLinksOfAnAnswerLeaveForTheBrowser) {
    // Records each opened url; a multiset, so a url opened twice would show up twice.
    struct Urls : UrlOpener {
        std::mutex mutex;
        std::multiset<std::string> opened;
        void open(const std::string &url) override {
            std::lock_guard lock(mutex);
            opened.insert(url);
        }
    } urls;
    deps.urls = &urls;
    auto store = makeStore(initial);
    const std::vector<std::string> web{"https://example.com/a?b=%20c#d", "HTTP://example.com",
                                       "mailto:a@example.com"};
    for (const auto &url : web)
        store->send(act::OpenLink{url});
    // None of these may open: a file path, a script, ftp, a url with a leading space, an unknown
    // scheme and the empty string.
    for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com",
                            " https://example.com", "x-terminal-emulator://run", ""})
        store->send(act::OpenLink{url});
    store->finish();
    // Exact equality: each web or mail link opened once, including the upper-case HTTP scheme, and
    // nothing else.
    EXPECT_EQ(urls.opened, std::multiset<std::string>(web.begin(), web.end()));
}

TEST_F(ChatTest, AnAnswersTextGoesOverAtItsPaceOnTheMainQueuesClock) {
    initial.authToken = AuthToken{"t", kNow + 60};
    // Creating the entry sends Q1 down chatStream's live path.
    service.live["Q1"];
    auto store = std::make_unique<tw::testing::TestStore<State, Action>>(
        initial, [this](State &st, const Action &a) { return reduce(st, a, deps); });
    deps.mainQueue = &store->scheduler();
    // The interval in seconds, the unit the store's advance takes.
    const double interval = std::chrono::duration<double>(pace::kHandOverInterval).count();
    askFirst(*store, "Q1", "count");
    // The first text goes over at once, without the clock moving.
    service.deliver("Q1", piece("A", 1, "one "));
    store->receive(text("Q1", "one ", "A", 1),
                   [](State &s) { s.messages.back() = answer("A", "one ", Status::processing, 1, "Q1"); });
    // What comes within the interval after it waits for its end, and goes in one action.
    service.deliver("Q1", piece("A", 2, "two "));
    service.deliver("Q1", piece("A", 3, "three "));
    // Runs only what is already due, without moving the clock, so the held text must not go over
    // yet.
    store->scheduler().runPending();
    EXPECT_EQ(store->state().messages.back().content, "one ");
    // One interval later the held pieces go over together: "two three " with the last piece's id
    // and created time 3.
    store->advance(interval);
    store->receive(text("Q1", "two three ", "A", 3), [](State &s) {
        s.messages.back() = answer("A", "one two three ", Status::processing, 3, "Q1");
    });
    // After a quiet interval, text goes at once again.
    store->advance(interval);
    service.deliver("Q1", piece("A", 4, "four"));
    store->receive(text("Q1", "four", "A", 4), [](State &s) {
        s.messages.back().content += "four";
        s.messages.back().created = 4;
    });
    // The answer's end takes what waits along at once, before the end itself.
    service.deliver("Q1", piece("A", 5, " five"));
    service.end("Q1");
    store->receive(text("Q1", " five", "A", 5), [](State &s) {
        s.messages.back().content += " five";
        s.messages.back().created = 5;
    });
    store->receive(upd::Finish{"Q1", Status::success, ""},
                   [](State &s) { s.messages.back().status = Status::success; });
    store->finish();
    EXPECT_TRUE(store->scheduler().idle()) << "a hand-over of the ended answer still waits";
}

TEST_F(ChatTest, AnAnswerClearedWhileItStreamsComesBackWholeAndGrowsFromThere) {
    Message placeholderOfQ2 = placeholder("Q2");
    // Q1's answer is half streamed and Q2's answer has no text yet when the clear comes.
    initial.messages = {greeting, user("Q1", "a"),
                        answer("A", "```swift\nlet half", Status::processing, kNow, "Q1"), user("Q2", "b"),
                        placeholderOfQ2};
    auto store = makeStore(initial);
    // The clear keeps only the greeting and sets both unfinished answers aside in answersCleared.
    store->send(upd::Clear{}, [&](State &s) {
        s.messages = {greeting};
        s.answersCleared = {answer("A", "```swift\nlet half", Status::processing, kNow, "Q1"),
                            placeholderOfQ2};
    });
    // The next text brings back the whole answer so far, at the end, and adds to it.
    store->send(text("Q1", " = 1", "A", 9), [&](State &s) {
        // The restored row holds the old text plus the new piece, takes the piece's created time 9
        // and leaves answersCleared.
        s.messages.push_back(answer("A", "```swift\nlet half = 1", Status::processing, 9, "Q1"));
        s.answersCleared = {placeholderOfQ2};
    });
    store->send(text("Q1", "\n```", "A", 9), [&](State &s) { s.messages.back().content += "\n```"; });
    store->send(upd::Finish{"Q1", Status::success, ""},
                [](State &s) { s.messages.back().status = Status::success; });
    // An answer that had no text yet comes back with its end: here a failure, which still shows.
    store->send(upd::Finish{"Q2", Status::failure, "gone"}, [&](State &s) {
        Message failed = placeholderOfQ2;
        failed.status = Status::failure;
        failed.error = "gone";
        s.messages.push_back(failed);
        s.answersCleared.clear();
    });
    // A failure of an answer the conversation never held shows too.
    store->send(upd::Finish{"Q9", Status::failure, "gone"}, [&](State &s) {
        Message failed = answer("", "", Status::failure, kNow, "Q9");
        failed.error = "gone";
        s.messages.push_back(failed);
    });
    store->finish();
}

TEST_F(ChatTest, AnEditedQuestionKeepsItsPlaceAndItsAnswerIsAppended) {
    initial.authToken = AuthToken{"t", kNow + 60};
    Message old = user("Q1", "old text");
    // The edited row later keeps this created time and its id Q1, though the question that
    // replaces it is Q2.
    old.created = 5;
    initial.messages = {greeting, old, answer("A", "old answer", Status::success)};
    auto store = makeStore(initial);
    store->send(act::Edit{old}, [&](State &s) { s.editMessage = old; });
    store->receive(upd::EditContent{"old text"}, [](State &s) { s.editContent = "old text"; });
    store->send(ask("Q2", "new text"), [](State &s) {
        s.sessionId = "U11000000";
        s.machineId = "U2";
    });
    store->receive(upd::EditContent{""}, [](State &s) { s.editContent = ""; });
    store->receiveWhere([](const Action &a) { return std::holds_alternative<upd::Question>(a); });
    // Edit mode ends as soon as the question goes out.
    store->receive(act::Edit{std::nullopt}, [](State &s) { s.editMessage.reset(); });
    Message edited = old;
    edited.content = "new text";
    // The edited question replaces row 1 in place; its answer's placeholder goes to the end of the
    // conversation.
    store->receive(upd::Message{edited}, [&](State &s) { s.messages[1] = edited; });
    store->receive(upd::Message{placeholder("Q2")},
                   [](State &s) { s.messages.push_back(placeholder("Q2")); });
    // Q2 has no script, so its answer ends as a failure with the no-answer notice.
    store->receive(upd::Finish{"Q2", Status::failure, "No answer came back."}, [](State &s) {
        s.messages.back().status = Status::failure;
        s.messages.back().error = "No answer came back.";
    });
    store->finish();
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"log select_content", "log select_content", "log select_content"}));
}

TEST_F(ChatTest, TheClearCommandKeepsOnlyTheGreetingAndEmptiesTheInput) {
    // A system row between two exchanges, to show which rows a clear keeps.
    Message system{"context", Role::system, 1, "S", Status::success, ""};
    initial.messages = {greeting, user("Q1", "a"), answer("A", "b", Status::success),
                        system,   user("Q2", "c"), answer("", "", Status::processing)};
    initial.editContent = ":clear";
    initial.toolbar.show = bar::Show::command;
    auto store = makeStore(initial);
    store->send(bar::Action(bar::act::Command{bar::Command::clear}));
    store->receive(bar::Action(bar::act::Show{bar::Show::none}),
                   [](State &s) { s.toolbar.show = bar::Show::none; });
    store->receive(bar::Action(bar::dlg::Command{bar::Command::clear}));
    // The clear keeps the greeting and the system row; every user and assistant row goes,
    // including the one still in progress.
    store->receive(upd::Clear{}, [&](State &s) { s.messages = {greeting, system}; });
    store->receive(upd::EditContent{""}, [](State &s) { s.editContent = ""; });
    // A role puts its prompt into the input.
    store->send(bar::Action(bar::act::Role{{"/explain", "Explain it."}}));
    store->receive(bar::Action(bar::act::Show{bar::Show::none}));
    store->receive(bar::Action(bar::dlg::Role{{"/explain", "Explain it."}}));
    store->receive(upd::EditContent{"Explain it."}, [](State &s) { s.editContent = "Explain it."; });
    store->finish();
}

TEST_F(ChatTest, TypingRefillsThePickerOnlyWhileItIsOpen) {
    auto store = makeStore(initial);
    // Typing while the picker is closed fetches no roles.
    store->send(upd::EditContent{"/"}, [](State &s) { s.editContent = "/"; });
    store->send(bar::Action(bar::act::Show{bar::Show::role}), [](State &s) {
        s.toolbar.show = bar::Show::role;
        // Opening the role picker selects the first role, "/explain".
        s.toolbar.selectedId = "/explain";
    });
    store->send(upd::EditContent{"/x"}, [](State &s) { s.editContent = "/x"; });
    // While the picker is open, each edit refetches roles for the new text; "/x" matches none, so
    // the list and the selection empty.
    store->receive(bar::Action(bar::act::Fetch{"/x"}), [](State &s) {
        s.toolbar.roles.clear();
        s.toolbar.selectedId = "";
    });
    store->send(upd::EditContent{""}, [](State &s) { s.editContent = ""; });
    // An empty input closes the picker.
    store->receive(bar::Action(bar::act::Show{bar::Show::none}),
                   [](State &s) { s.toolbar.show = bar::Show::none; });
    store->finish();
}

TEST_F(ChatTest, SetupOpensTheWindowOnItsShortcutAndFollowsTheEditorsSelection) {
    auto store = makeStore(initial);
    store->send(act::Setup{});
    ASSERT_TRUE(selectionSink);
    shortcuts.press(ShortcutName::copilotChat.name);
    // Pressing the chat shortcut after setup sends act::Show.
    store->receive(act::Show{});
    // "😀" is two UTF-16 units, "\r\n" two more.
    selectionSink(EditorSelection{"a😀b\r\nc", ax::TextRange{1, 6}});
    // UTF-16 units: a is 0, the emoji 1 and 2, b 3, \r 4, \n 5, so the range 1 to 6 yields
    // "😀b\r\n".
    store->receive(upd::SelectedText{"😀b\r\n"}, [](State &s) { s.selectedText = "😀b\r\n"; });
    selectionSink(EditorSelection{"abc", ax::TextRange{1, 1}}); // empty: the last selection stays
    // A missing range sends nothing either.
    selectionSink(EditorSelection{"abc", std::nullopt});
    selectionSink(EditorSelection{"abc", ax::TextRange{0, 3}});
    store->receive(upd::SelectedText{"abc"}, [](State &s) { s.selectedText = "abc"; });
    store->skipInFlightEffects();
    store->finish();
    // Finishing the store ends the selection subscription, which nulls the sink.
    EXPECT_FALSE(selectionSink);
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"open chat.window", "log screen_view screen_name=show.chat"}));
}

// An answer's text only added to keeps its growth mark (a copy of it then catches up by what was
// added, uncompared); text set anew loses it, and the next addition gives a mark no copy has.
TEST_F(ChatTest, AnAnswerKeepsItsGrowthMarkOnlyWhileItsTextIsAddedTo) {
    State s = initial;
    // Applies the append straight through reduce, with no store and no effects.
    auto add = [&](std::string more) { reduce(s, text("Q1", std::move(more), "A1", kNow), deps); };
    add("Hello");
    const std::uint64_t mark = s.messages.back().growth;
    EXPECT_NE(mark, 0u);
    add(", world");
    EXPECT_EQ(s.messages.back().growth, mark);
    // The same length, other text: set anew.
    Message setAnew = s.messages.back();
    setAnew.content = "Jello, world";
    reduce(s, upd::Message{setAnew}, deps);
    // Setting different text of the same length clears the mark rather than keeping it.
    EXPECT_EQ(s.messages.back().growth, 0u);
    add("!");
    EXPECT_NE(s.messages.back().growth, 0u);
    EXPECT_NE(s.messages.back().growth, mark);
    EXPECT_EQ(s.messages.back().content, "Jello, world!");
    // The mark is no part of the message's value.
    Message unmarked = s.messages.back();
    unmarked.growth = 0;
    EXPECT_EQ(unmarked, s.messages.back());
}

TEST(ChatSelection, OnlyARangeInsideTheTextSelects) {
    struct Case {
        std::optional<ax::TextRange> range;
        std::optional<std::string> text;
    };
    // "héllo" is 5 UTF-16 units. A missing range, an empty one (2 to 2), one past the end (0 to 6)
    // and one with a negative start all give nullopt; 0 to 5 gives the whole text and 1 to 2 gives
    // "é".
    const Case cases[] = {
        {std::nullopt, std::nullopt},        {ax::TextRange{2, 2}, std::nullopt},
        {ax::TextRange{0, 6}, std::nullopt}, {ax::TextRange{-1, 2}, std::nullopt},
        {ax::TextRange{0, 5}, "héllo"},      {ax::TextRange{1, 2}, "é"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selectedText(EditorSelection{"héllo", c.range}), c.text);
}

// A selection in a long text reads only the front of it: the same text as converting it all.
TEST(ChatSelection, ASelectionInALongTextIsTheSameAsInTheWholeText) {
    std::string text;
    // The first 30 chunks are two multi-byte characters each; later chunks mix in a two-unit emoji
    // and chunks with escaped bytes.
    for (int i = 0; i < 400; ++i)
        text += i < 30       ? "中€"
                : i % 7 == 0 ? "a😀"
                : i % 5 == 0 ? "\xE2\x82"
                : i % 3 == 0 ? "é\xFF"
                : i % 2 == 0 ? "中€"
                             : "b";
    const std::u16string units = ax::toUtf16(text);
    const auto size = static_cast<std::int64_t>(units.size());
    for (std::int64_t lower = 0; lower < size; lower += 3) {
        for (const std::int64_t length :
             {std::int64_t(1), std::int64_t(2), std::int64_t(5), std::int64_t(40)}) {
            const ax::TextRange range{lower, lower + length};
            // The expectation converts the whole text and slices the units, so the test holds
            // whatever toUtf16 makes of the escaped bytes. A range that ends past the last unit
            // must give nullopt.
            const auto expected =
                range.upper <= size
                    ? std::optional(ax::toUtf8(std::u16string_view(units).substr(lower, length)))
                    : std::nullopt;
            ASSERT_EQ(selectedText(EditorSelection{text, range}), expected) << lower << " + " << length;
        }
    }
}

TEST(ChatIdentifiers, UUIDsAreCanonicalUpperCaseAndFresh) {
    const std::string a = newUUID(), b = newUUID();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Hyphens at 8, 13, 18 and 23 give the 8-4-4-4-12 layout; every other character must be an
        // upper-case hex digit.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(a[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) &&
                        !std::islower(static_cast<unsigned char>(a[i])))
                << a;
    }
    // Index 14 is the version digit, which for a random UUID is 4.
    EXPECT_EQ(a[14], '4');
}

} // namespace
