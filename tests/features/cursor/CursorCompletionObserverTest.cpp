// The completion cycle against the scripted language server and the in-memory editor: typing,
// the quiet period and the held-back empty answer in virtual time, the server's answers for real.
#include "features/cursor/CursorCompletionObserver.h"
#include "accessibility/DesktopFixture.h"
#include "copilot/CopilotFixture.h"
#include "editor/SourceEditorExtension.h"
#include "support/AppGroupClient.h"
#include "support/AppInfo.h"
#include "testing/Fakes.h"
#include "testing/LocalServer.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

using namespace tw;
using namespace tw::cursorcompletion;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

json suggestion(const std::string &text, const std::string &uuid) {
    return {{"displayText", text},
            {"docVersion", 0},
            {"position", {{"line", 1}, {"character", 2}}},
            {"range", {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 2}}}}},
            {"text", text},
            {"uuid", uuid}};
}

std::vector<Completion> completions(const json &items) {
    return items.get<std::vector<Completion>>();
}

const std::string kText = "import Foundation\nle\n";

// The language server's folder and a project with one Swift file, the editor showing that file on
// a desktop whose notifications the test lets through step by step, and the completion feature in
// a test store whose observer is the real one.
struct World {
    World() {
        env.dir.write("project/App.xcodeproj/project.pbxproj", "");
        document = env.file("Sources/main.swift", kText);
        xcode = std::make_unique<ax::XcodeModel>(
            desktop, ax::XcodeModel::Options{.document = document.absoluteString(),
                                             .workspacePath = (env.project / "App.xcodeproj").string(),
                                             .text = kText});
        deps.isTrusted = [](bool) { return true; };
        deps.appGroup = &appGroup;
        deps.analytics = &analytics;
        deps.activeXcode = [d = desktop] { return ax::AccessibilityApplication::activeXcode(*d, *d); };
        std::weak_ptr<Runtime<State, Action>> runtime = store.runtime();
        deps.observer = CursorCompletionObserver::make({hub.get(), &store.scheduler(), &pool, &env.clients(),
                                                        [runtime](Action a) {
                                                            if (auto r = runtime.lock())
                                                                r->send(std::move(a));
                                                        },
                                                        deps.activeXcode});
    }

    // Lets the desktop's notifications reach the hub and its subscribers.
    void settle() {
        while (store.scheduler().runPending() + hubJobs.runAll() > 0) {
        }
    }
    void setup() {
        store.send(act::Setup{}, [](State &s) { s.observing = true; });
    }
    // The editor becomes active with the source editor focused.
    void focusEditor() {
        xcode->activate();
        settle();
        xcode->focusEditor();
        settle();
    }
    // Types and lets the quiet period pass.
    void type(const std::string &text) {
        xcode->type(text);
        settle();
        store.advance(kEditDebounce);
    }
    // Changes the server's script; the server reads it whole or not at all.
    void script(const json &config) {
        auto file = env.info().workingFolder() / "fake-config.json";
        std::ofstream(file.string() + ".new") << config.dump();
        std::filesystem::rename(file.string() + ".new", file);
    }

    std::shared_ptr<copilot::Copilot> client() { return env.client(env.projectURL()); }
    // What the server received, without the handshake.
    std::vector<json> received() {
        auto list = client()->server().request("fake/received", json::object());
        EXPECT_TRUE(list) << list.error().description();
        std::vector<json> out;
        for (const auto &m : list ? *list : json::array()) {
            auto method = m.value("method", "");
            if (method != "fake/received" && method != "fake/documents" && method != "initialize" &&
                method != "initialized" && method != "setEditorInfo" && !method.empty())
                out.push_back(m);
        }
        return out;
    }
    // The document's text as the server holds it after the changes it was sent.
    std::string serverText() {
        auto held = client()->server().request("fake/documents", json::object());
        EXPECT_TRUE(held) << held.error().description();
        return held ? (*held)["documents"].value(document.absoluteString(), json::object()).value("text", "")
                    : "";
    }
    Strings methods() {
        Strings out;
        for (const auto &m : received())
            out.push_back(m["method"]);
        return out;
    }
    bool serverGot(const std::string &method, std::size_t times = 1) {
        return tw::testing::waitFor([&] {
            auto m = methods();
            return static_cast<std::size_t>(std::count(m.begin(), m.end(), method)) >= times;
        });
    }
    // The text the editor shows, as an answer carries it.
    AnswerBasis basis() const { return {xcode->content()}; }
    // Types "a" in the focused editor and lets the request for it run; the server never answers it.
    void requestNeverAnswered() {
        env.installFake({{"silentOn", "getCompletionsCycling"}});
        setup();
        focusEditor();
        type("a");
        store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
        ASSERT_TRUE(serverGot("getCompletionsCycling"));
    }
    // Receives what one answer of the server with `items` brings, for the editor's text now.
    void receiveAnswer(const json &items) {
        std::vector<Completion> list = completions(items);
        store.receive(upd::Completions{list, basis()}, [&](State &s) {
            s.basis = basis();
            s.completions.clear();
            for (const auto &c : list)
                if (std::none_of(s.completions.begin(), s.completions.end(),
                                 [&](const Completion &k) { return k.text == c.text; }))
                    s.completions.push_back(c);
            s.selected = 0;
        });
        store.receive(dlg::Show{true});
        store.receive(upd::ServerState{ServerState::running});
        store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });
        store.receive(upd::Language{"swift"}, [](State &s) { s.language = "swift"; });
    }

    tw::testing::CopilotEnvironment env;
    FileURL document;
    AppGroupClient appGroup{env.dir / "AppGroup.json"};
    tw::testing::Journal journal;
    tw::testing::FakeAnalytics analytics{journal};
    Deps deps;
    tw::testing::TestStore<State, Action> store{
        State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }};
    ax::testing::QueueExecutor hubJobs;
    std::shared_ptr<ax::InMemoryAccessibility> desktop = ax::InMemoryAccessibility::create(store.scheduler());
    std::shared_ptr<ax::ActiveApplication> hub = ax::ActiveApplication::create(
        ax::Platform{desktop, desktop, desktop, &store.scheduler(), &hubJobs, "fun.orvenna.Tarnwick"});
    std::unique_ptr<ax::XcodeModel> xcode;
    ThreadPool pool;
};

TEST(CursorCompletionObserver, TypingAsksOnceTheUserPausesAndTheChosenSuggestionReachesTheServer) {
    World w;
    const json items = {suggestion("let a = 1", "u1"), suggestion("let b = 2", "u2"),
                        suggestion("let a = 1", "u3")};
    w.env.installFake({{"completions", items}});
    w.setup();
    w.focusEditor();
    ASSERT_TRUE(w.serverGot("textDocument/didOpen"));

    // Two keystrokes 0.1 s apart: one request, for the text after both.
    w.xcode->type("t");
    w.settle();
    w.store.advance(0.1);
    w.type(" ");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.receiveAnswer(items);
    EXPECT_EQ(w.store.state().completions.size(), 2u);

    auto messages = w.received();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["method"], "textDocument/didOpen");
    EXPECT_EQ(messages[0]["params"]["textDocument"]["text"], kText);
    EXPECT_EQ(messages[1]["method"], "textDocument/didChange");
    // What was typed, not the whole text; the request asks about that version.
    EXPECT_EQ(messages[1]["params"]["contentChanges"][0],
              (json{{"range",
                     {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
                    {"text", "t "}}));
    EXPECT_EQ(messages[1]["params"]["textDocument"]["version"], 1);
    EXPECT_EQ(w.serverText(), "t " + kText);
    EXPECT_EQ(messages[2]["method"], "getCompletionsCycling");
    EXPECT_EQ(messages[2]["params"]["doc"]["version"], 1);
    EXPECT_EQ(messages[2]["params"]["doc"]["position"], (json{{"line", 0}, {"character", 2}}));

    w.store.send(act::SelectNext{}, [](State &s) { s.selected = 1; });
    w.store.send(act::Accept{});
    w.settle(); // the record and the notification are handed over on the main thread
    ASSERT_TRUE(w.serverGot("notifyAccepted"));
    w.store.receive(upd::Accepted{});
    w.store.send(act::Reject{});
    ASSERT_TRUE(w.serverGot("notifyRejected"));
    w.store.finish();
    messages = w.received();
    EXPECT_EQ(messages[3]["params"], (json{{"uuid", "u2"}}));
    EXPECT_EQ(messages[4]["params"], (json{{"uuids", {"u2"}}}));
    EXPECT_EQ(w.xcode->presses(), Strings{"Accept Suggestion"});
    EXPECT_EQ(json::parse(w.appGroup.get(Key::acceptCompletion, Data{}).bytes)["uuid"], "u2");
}

TEST(CursorCompletionObserver, AnEmptyAnswerWaitsFiveSecondsUnlessSuggestionsCome) {
    World w;
    const json items = json::array({suggestion("let a = 1", "u1")});
    w.env.installFake({{"completions", items}});
    w.setup();
    w.focusEditor();
    w.type("a");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.receiveAnswer(items);

    // An empty answer leaves the suggestions on screen for five seconds...
    w.script({{"completions", json::array()}});
    w.type("b");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });
    w.store.receive(upd::Language{"swift"});
    w.store.advance(4.9);
    EXPECT_EQ(w.store.state().completions.size(), 1u);
    w.store.advance(0.1);
    w.store.receive(upd::Completions{{}, w.basis()}, [&](State &s) {
        s.completions.clear();
        s.basis = w.basis();
    });
    w.store.receive(dlg::Show{false});
    w.store.receive(upd::ServerState{ServerState::running});

    // ...and is dropped when suggestions come in the meantime.
    w.type("c");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });
    w.store.receive(upd::Language{"swift"});
    w.store.advance(2);
    w.script({{"completions", items}});
    w.type("d");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.receiveAnswer(items);
    w.store.advance(5);
    w.store.finish();
}

TEST(CursorCompletionObserver, FailuresShowAsTheServersState) {
    struct Row {
        std::string name;
        std::optional<json> script; // none: the server is not installed
        ServerState state;
    };
    const std::vector<Row> rows{
        {"not installed", std::nullopt, ServerState::notInstalled},
        {"not signed in",
         json{{"errors",
               {{"getCompletionsCycling", {{"code", 1000}, {"message", "Not authenticated: NotSignedIn"}}}}}},
         ServerState::notSignedIn},
        {"a current server's refused sign-in",
         json{{"errors",
               {{"getCompletionsCycling",
                 {{"code", 1000},
                  {"message", "Not authenticated: Failed to get copilot token due to 401 status. Please try "
                              "signing in again."}}}}}},
         ServerState::notSignedIn},
        {"another refusal",
         json{{"errors", {{"getCompletionsCycling", {{"code", 1000}, {"message", "Quota"}}}}}},
         ServerState::unknown},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        if (row.script)
            w.env.installFake(*row.script);
        w.setup();
        w.focusEditor();
        if (row.script)
            ASSERT_TRUE(w.serverGot("textDocument/didOpen"));
        else // opening the document already fails, as the editor becomes active and as its editor gets focus
            for (int i = 0; i < 2; ++i)
                w.store.receive(upd::ServerState{row.state}, [&](State &s) { s.serverState = row.state; });
        w.type("x");
        if (row.script)
            w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
        w.store.receive(upd::ServerState{row.state}, [&](State &s) { s.serverState = row.state; });
        // A failed request is no longer in progress.
        w.store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });
        // The panel's operations wait for a running server.
        w.store.send(act::SelectNext{});
        w.store.finish();
        EXPECT_EQ(ServerState::notSignedIn,
                  CursorCompletionObserver::convert(copilot::Error::fromRPC(
                      jsonrpc::Error::fromResponse({1000, "Not authenticated: NotSignedIn"}))));
    }
}

// Whatever the server answers, the answer shows or the request ends: a suggestion whose text is
// not well-formed UTF-8 (a lone surrogate escape, a byte of another encoding) shows with U+FFFD in
// its place, and an answer that is not JSON ends the request as a failure.
TEST(CursorCompletionObserver, EveryAnswerShowsOrEndsItsRequest) {
    const std::string item = R"({"displayText":"d","docVersion":0,"position":{"line":1,"character":2},)"
                             R"("range":{"start":{"line":1,"character":0},"end":{"line":1,"character":2}},)"
                             R"("uuid":"u1","text":"let a)";
    struct Row {
        std::string name;
        std::string answer; // the bytes of the answer's "completions", one character each
        std::optional<std::string> shown;
    };
    const std::vector<Row> rows{
        {"a lone surrogate escape", "[" + item + R"(\ud83d = 1"}])", "let a\uFFFD = 1"},
        {"a byte of another encoding", "[" + item + "\u00e9 = 1\"}]", "let a\uFFFD = 1"},
        {"cut off", "[" + item, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        w.env.installFake({{"rawCompletions", row.answer}});
        w.setup();
        w.focusEditor();
        ASSERT_TRUE(w.serverGot("textDocument/didOpen"));
        w.type("x");
        w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
        if (row.shown) {
            json expected = suggestion(*row.shown, "u1");
            expected["displayText"] = "d";
            w.receiveAnswer(json::array({expected}));
            EXPECT_EQ(w.store.state().completions[0].text, *row.shown);
        } else {
            w.store.receive(upd::ServerState{ServerState::unknown},
                            [](State &s) { s.serverState = ServerState::unknown; });
            w.store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });
        }
        w.store.finish();
    }
}

TEST(CursorCompletionObserver, ANewerTextAbandonsTheRunningRequestQuietly) {
    World w;
    const json items = json::array({suggestion("let a = 1", "u1")});
    ASSERT_NO_FATAL_FAILURE(w.requestNeverAnswered());

    w.script({{"completions", items}});
    w.type("b");
    w.store.receive(upd::Status{Status::inProgress});
    w.receiveAnswer(items); // and no failure of the first request
    w.store.finish();
    // The server is told to stop computing the superseded request.
    ASSERT_TRUE(w.serverGot("$/cancelRequest"));
    json asked, cancelled;
    for (const auto &m : w.received()) {
        if (m["method"] == "getCompletionsCycling" && asked.is_null())
            asked = m["id"];
        if (m["method"] == "$/cancelRequest")
            cancelled = m["params"]["id"];
    }
    EXPECT_EQ(cancelled, asked);
}

TEST(CursorCompletionObserver, EverySupersededRequestIsCancelledAtTheServer) {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.requestNeverAnswered());
    std::size_t asked = 1;
    for (const char *key : {"b", "c", "d"}) {
        w.type(key);
        w.store.receive(upd::Status{Status::inProgress});
        // Each request reaches the server before the next keystroke supersedes it.
        ASSERT_TRUE(w.serverGot("getCompletionsCycling", ++asked));
    }
    ASSERT_TRUE(w.serverGot("$/cancelRequest", 3));
    std::vector<json> requests, cancelled;
    for (const auto &m : w.received()) {
        if (m["method"] == "getCompletionsCycling")
            requests.push_back(m["id"]);
        if (m["method"] == "$/cancelRequest")
            cancelled.push_back(m["params"]["id"]);
    }
    ASSERT_EQ(requests.size(), 4u);
    // The three superseded ones, and not the newest, which is still wanted.
    EXPECT_EQ(cancelled, std::vector<json>(requests.begin(), requests.begin() + 3));
    w.store.send(act::Disable{}, [](State &s) {
        s.observing = false;
        s.status = Status::normal;
    });
    w.store.finish();
}

TEST(CursorCompletionObserver, AfterTheServersDeathTheNextEditCompletesInANewServer) {
    World w;
    const json items = json::array({suggestion("let a = 1", "u1")});
    w.env.installFake({{"crashOn", "getCompletionsCycling"}});
    w.setup();
    w.focusEditor();
    ASSERT_TRUE(w.serverGot("textDocument/didOpen"));
    const auto first = w.client();
    // The server dies on the question; the one launched in its place dies on it too.
    w.type("a");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.store.receive(upd::ServerState{ServerState::unknown},
                    [](State &s) { s.serverState = ServerState::unknown; });
    w.store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });

    // A server launched again has never seen the document: it gets the editor's text first.
    w.script({{"completions", items}});
    w.type("b");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.store.receive(upd::Completions{completions(items), w.basis()}, [&](State &s) {
        s.completions = completions(items);
        s.basis = w.basis();
        s.selected = 0;
    });
    w.store.receive(dlg::Show{true});
    w.store.receive(upd::ServerState{ServerState::running},
                    [](State &s) { s.serverState = ServerState::running; });
    w.store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });
    w.store.receive(upd::Language{"swift"}, [](State &s) { s.language = "swift"; });
    w.store.finish();
    ASSERT_NE(w.client(), first);
    ASSERT_EQ(w.methods(), (Strings{"textDocument/didOpen", "getCompletionsCycling"}));
    EXPECT_EQ(w.received()[0]["params"]["textDocument"]["text"], "ab" + kText);
}

// A server that never finishes its handshake holds up only the callers waiting on it: the next
// document, in another project, is opened, changed and completed by its own server at once, and
// switching off ends the waits on the stuck one.
TEST(CursorCompletionObserver, AServerThatNeverStartsHoldsUpNoOtherProject) {
    World w;
    const json items = json::array({suggestion("let a = 1", "u1")});
    w.env.installFake({{"completions", items}, {"silentInitializeFor", "/stuck/"}});
    w.env.dir.write("stuck/Stuck.xcodeproj/project.pbxproj", "");
    const auto stuck = w.env.dir.write("stuck/main.swift", kText);
    w.xcode->setDocument(FileURL::fromPath(stuck.string()).absoluteString());
    w.xcode->setWorkspacePath((w.env.dir / "stuck/Stuck.xcodeproj").string());
    w.setup();
    w.focusEditor();
    w.type("a");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });

    // The user moves on to a file of the other project while the stuck server still starts.
    w.xcode->setDocument(w.document.absoluteString());
    w.xcode->setWorkspacePath((w.env.project / "App.xcodeproj").string());
    w.xcode->focus(w.xcode->window());
    w.settle();
    w.xcode->focusEditor();
    w.settle();
    ASSERT_TRUE(w.serverGot("textDocument/didOpen"));
    w.type("b");
    w.store.receive(upd::Status{Status::inProgress});
    w.receiveAnswer(items);
    EXPECT_EQ(w.methods(),
              (Strings{"textDocument/didOpen", "textDocument/didChange", "getCompletionsCycling"}));

    w.store.send(act::Disable{}, [](State &s) {
        s.observing = false;
        s.completions.clear();
        s.basis = {};
    });
    w.store.finish();
}

// Switched off while a request runs: the request is abandoned (and cancelled at the server),
// nothing more reaches the server or the panel, and the overlay is no longer busy; until it is
// switched on again.
TEST(CursorCompletionObserver, SwitchedOffItSendsNothingMoreUntilSwitchedOnAgain) {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.requestNeverAnswered());
    const auto before = w.received().size() + 1; // the cancellation of the running request

    w.store.send(act::Disable{}, [](State &s) {
        s.observing = false;
        s.status = Status::normal;
    });
    w.script({{"completions", json::array({suggestion("let a = 1", "u1")})}});
    w.type("b");
    w.xcode->focus(w.xcode->window());
    w.settle();
    w.xcode->focusEditor();
    w.settle();
    w.store.advance(kEmptyAnswerDelay);
    w.store.finish();
    ASSERT_TRUE(w.serverGot("$/cancelRequest"));
    EXPECT_EQ(w.received().size(), before);

    // Switched on again, it watches as a new observer would: edits are asked about, and what the
    // user does with the answer reaches the server.
    w.setup();
    w.type("c");
    ASSERT_TRUE(w.serverGot("getCompletionsCycling", 2));
    ASSERT_TRUE(tw::testing::waitFor([&] {
        w.store.skipReceivedActions();
        return !w.store.state().completions.empty();
    }));
    w.store.send(act::Reject{});
    ASSERT_TRUE(w.serverGot("notifyRejected"));
    w.store.skipReceivedActions();
    w.store.send(act::Disable{}, [](State &s) {
        s.observing = false;
        s.completions.clear();
        s.basis = {};
        s.selected = 0;
        s.status = Status::normal;
    });
    w.store.advance(kEmptyAnswerDelay);
    w.store.finish();
}

// Switched on while the editor is in front: its document is opened at once, with the editor's
// text (not the file's), before the user types or moves the focus; what was typed into it is asked
// about at once. A document as saved is only opened.
TEST(CursorCompletionObserver, SwitchedOnItOpensTheFocusedDocumentAtOnce) {
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed);
        World w;
        w.env.installFake();
        w.focusEditor();
        const std::string text = typed ? "typed before switching on\n" + kText : kText;
        w.xcode->setText(text);
        w.settle();
        w.setup();
        ASSERT_TRUE(w.serverGot("textDocument/didOpen"));
        if (typed) {
            w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
            w.store.receive(upd::Status{Status::normal}, [](State &s) { s.status = Status::normal; });
            w.store.receive(upd::Language{"swift"}, [](State &s) { s.language = "swift"; });
            w.store.advance(kEmptyAnswerDelay); // the empty answer
            w.store.receive(upd::Completions{{}, w.basis()}, [&](State &s) { s.basis = w.basis(); });
            w.store.receive(dlg::Show{false});
            w.store.receive(upd::ServerState{ServerState::running});
        }
        w.store.finish();
        const Strings expected = typed ? Strings{"textDocument/didOpen", "getCompletionsCycling"}
                                       : Strings{"textDocument/didOpen"};
        EXPECT_EQ(w.methods(), expected);
        EXPECT_EQ(w.received()[0]["params"]["textDocument"]["text"], text);
    }
}

// Typing while the editor comes to the front and the server is still starting: a keystroke made
// before its edits could be heard of (the editor was not watched yet) is in the text the document
// is opened with, and that text is asked about; one made after is heard of as an edit. Either way
// each start ends in one request, for the text typed, whatever the order.
TEST(CursorCompletionObserver, AKeystrokeWhileTheServerStartsGetsItsRequest) {
    enum class When { beforeTheEditorIsInFront, beforeItIsWatched, afterItIsWatched };
    for (int run = 0; run < 12; ++run) {
        const When when = static_cast<When>(run % 3);
        SCOPED_TRACE("run " + std::to_string(run) + ", typed " +
                     (when == When::beforeTheEditorIsInFront ? "before the editor is in front"
                      : when == When::beforeItIsWatched      ? "before it is watched"
                                                             : "after it is watched"));
        World w;
        w.env.installFake({{"slowInitialize", 300}});
        w.setup();
        if (when == When::beforeTheEditorIsInFront)
            w.xcode->type("b");
        w.xcode->activate();
        w.xcode->focusEditor();
        if (when == When::beforeItIsWatched)
            w.xcode->type("b"); // the hub has not yet taken the activation in
        w.settle();
        if (when == When::afterItIsWatched)
            w.xcode->type("b");
        w.settle();
        w.store.advance(kEditDebounce);
        ASSERT_TRUE(w.serverGot("getCompletionsCycling"));
        // The request's end reaches the store after the server has it; its last word is the language.
        ASSERT_TRUE(tw::testing::waitFor([&] {
            w.store.skipReceivedActions();
            return w.store.state().language == "swift";
        }));
        const auto messages = w.received();
        const auto requests = std::count_if(messages.begin(), messages.end(), [](const json &m) {
            return m["method"] == "getCompletionsCycling";
        });
        EXPECT_EQ(requests, 1);
        // The server has the typed text when it is asked.
        EXPECT_EQ(w.serverText(), "b" + kText);
        w.store.send(act::Disable{}, [](State &s) {
            s.observing = false;
            s.status = Status::normal;
        });
        w.store.finish();
    }
}

// The code host's web service as the real language server uses it once signed in: the Copilot
// token (whose endpoints point back here), the user, and a completion that answers "return a + b"
// for whichever model the server asks ("/v1/engines/<model>/completions" and the like).
struct CopilotService {
    // `profile`: more lines for the login profile (which node runs the server).
    explicit CopilotService(tw::testing::TempDir &home, const std::string &profile = {}) {
        const std::map<std::string, std::string> fromGitHub{{"x-github-request-id", "R1"},
                                                            {"Content-Type", "application/json"}};
        const long long expires = std::time(nullptr) + 24 * 3600;
        const json endpoints = {{"api", web.base()},
                                {"proxy", web.base()},
                                {"telemetry", web.base()},
                                {"origin-tracker", web.base()}};
        web.route("/copilot_internal/v2/token", 200,
                  json{{"token", "tid=t;exp=" + std::to_string(expires) + ";sku=free"},
                       {"expires_at", expires},
                       {"refresh_in", 1500},
                       {"endpoints", endpoints}}
                      .dump(),
                  fromGitHub);
        web.route("/copilot_internal/user", 200, R"({"login":"octocat"})", fromGitHub);
        const json choice = {
            {"choices", {{{"text", "    return a + b\n"}, {"index", 0}, {"finish_reason", "stop"}}}}};
        web.route("*/completions", 200, "data: " + choice.dump() + "\n\ndata: [DONE]\n\n",
                  {{"x-github-request-id", "R2"}, {"Content-Type", "text/event-stream"}});
        // The server is signed in through its environment, which the login shell's profile sets.
        home.write("home/.bash_profile", profile +
                                             "export GH_COPILOT_TOKEN=gho_0123456789\n"
                                             "export GH_COPILOT_API_URL=" +
                                             web.base() +
                                             "\n"
                                             "export GH_COPILOT_SERVER_URL=" +
                                             web.base() + "\n");
    }
    // The prompts of the completion requests the server made.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const auto &r : web.requests())
            if (r.path.ends_with("/completions"))
                out.push_back(json::parse(r.body).value("prompt", ""));
        return out;
    }
    tw::testing::LocalServer web;
};

// The real language server (`dist`, on the node in `nodeBin` when given), signed in through a
// stand-in of its web service. The user types while the document is focused, before the server has
// even finished starting: the server completes against the editor's text (the document was opened
// with it before any change), and the accepted suggestion lands where the server meant it.
void completesTheFirstKeystrokeThroughTheRealServer(const std::filesystem::path &dist,
                                                    const std::filesystem::path &nodeBin = {}) {
    World w;
    ASSERT_TRUE(std::filesystem::exists(dist / "language-server.js")) << "run `npm ci` in tests/peers first";
    CopilotService service(w.env.dir,
                           nodeBin.empty() ? "" : "export PATH='" + nodeBin.string() + "':\"$PATH\"\n");
    w.env.installDist(dist);
    // The file as saved, shown in the editor; the user starts typing in the empty body at once.
    const std::string saved = "func add(a: Int, b: Int) -> Int {\n\n}\n";
    w.env.file("Sources/main.swift", saved);
    w.xcode->setText(saved);
    w.setup();
    w.focusEditor();
    w.xcode->select({34, 34}); // the empty line
    w.type("    // add them\n    ");

    // The language of the answer comes last.
    ASSERT_TRUE(tw::testing::waitFor(
        [&] {
            w.settle();
            return w.store.state().language == "swift";
        },
        std::chrono::seconds(180)));
    w.store.skipReceivedActions();
    ASSERT_EQ(w.store.state().completions.size(), 1u);
    const std::string editorText = "func add(a: Int, b: Int) -> Int {\n    // add them\n    \n}\n";
    EXPECT_EQ(w.store.state().basis.text->utf8(), editorText);
    ASSERT_EQ(service.prompts().size(), 1u);
    EXPECT_NE(service.prompts()[0].find("    // add them\n"), std::string::npos) << service.prompts()[0];

    // Accepted: the record the editor extension reads puts the line where the server meant.
    w.store.send(act::Accept{});
    w.settle();
    w.store.receive(upd::Accepted{});
    w.store.finish();
    EXPECT_EQ(w.xcode->presses(), Strings{"Accept Suggestion"});
    auto group = std::make_shared<AppGroupClient>(w.env.dir / "AppGroup.json");
    editor::SourceEditorExtension extension(*group);
    auto buffer = editor::TextBuffer::fromText(editorText);
    buffer.selections = {{{2, 4}, {2, 4}}};
    ASSERT_TRUE(editor::invokeCommand(extension, AppInfo::identifier() + ".AcceptSuggestionCommand", buffer));
    EXPECT_EQ(buffer.text(), "func add(a: Int, b: Int) -> Int {\n    // add them\n    return a + b\n}\n");

    // Typing on, each pause's edit reaches the server as an edit, and the server's own check finds
    // the editor's text and the version the request asked about.
    for (const std::string typed : {"\xF0\x9F\x98\x80 a", "\r\n    b", "\n"}) {
        const auto before = w.client()->sentVersion(w.document).value_or(-1);
        w.type(typed);
        ASSERT_TRUE(tw::testing::waitFor([&] {
            w.settle();
            return w.client()->sentVersion(w.document).value_or(-1) > before;
        }));
        const auto answer = w.client()->server().request(
            "debug/verifyState", json{{"uri", w.document.absoluteString()},
                                      {"source", w.xcode->text()},
                                      {"version", *w.client()->sentVersion(w.document)}});
        ASSERT_TRUE(answer) << answer.error().description();
        EXPECT_TRUE(answer->value("status", false)) << answer->value("message", "");
    }
    ASSERT_TRUE(tw::testing::waitFor([&] {
        w.settle();
        return w.store.state().status == Status::normal;
    }));
    w.store.skipReceivedActions();
}

TEST(CursorCompletionObserver, TheFirstKeystrokeCompletesTheEditorsTextThroughTheRealServer) {
    completesTheFirstKeystrokeThroughTheRealServer(tw::testing::kPeers /
                                                   "@github/copilot-language-server/dist");
}

TEST(CursorCompletionObserver, TheFirstKeystrokeCompletesTheEditorsTextThroughTheNewestServer) {
    completesTheFirstKeystrokeThroughTheRealServer(tw::testing::kNewestServerDist,
                                                   tw::testing::kNewestNodeBin);
}

TEST(CursorCompletionObserver, AnUnchangedTextAsksNothing) {
    World w;
    const json items = json::array({suggestion("x", "u1")});
    w.env.installFake({{"completions", items}});
    w.setup();
    w.focusEditor();
    ASSERT_TRUE(w.serverGot("textDocument/didOpen"));
    w.type("a");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.receiveAnswer(items);

    // Typed and taken back within the quiet period: the text of the last request.
    w.xcode->type("b");
    w.settle();
    w.xcode->setText("a" + kText);
    w.type("");
    w.xcode->setText("c" + kText);
    w.type("");
    w.store.receive(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.receiveAnswer(items);
    w.store.finish();
    std::vector<json> changes;
    for (const auto &m : w.received())
        if (m["method"] == "textDocument/didChange")
            changes.push_back(m["params"]["contentChanges"][0]);
    const auto at = [](int from, int to) {
        return json{{"start", {{"line", 0}, {"character", from}}}, {"end", {{"line", 0}, {"character", to}}}};
    };
    EXPECT_EQ(changes, (std::vector<json>{{{"range", at(0, 0)}, {"text", "a"}},
                                          {{"range", at(0, 1)}, {"text", "c"}}}));
    EXPECT_EQ(w.serverText(), "c" + kText);
}

TEST(CursorCompletionObserver, DocumentsThatAreNoSourceAreNotOpened) {
    World w;
    w.env.installFake();
    w.env.file("Assets/icon.png", "png");
    w.env.file("Info.plist", "<plist/>");
    w.setup();
    w.xcode->activate();
    w.settle();
    for (const std::string path : {"Assets/icon.png", "Info.plist", "Sources/"}) {
        w.xcode->setDocument("file://" + (w.env.project / path).string());
        w.xcode->focusEditor();
        w.settle();
        w.xcode->focus(w.xcode->window());
        w.settle();
    }
    w.xcode->setDocument(w.document.absoluteString());
    w.xcode->focusEditor();
    w.settle();
    ASSERT_TRUE(w.serverGot("textDocument/didOpen"));
    w.store.finish();
    Strings opened;
    for (const auto &m : w.received())
        if (m["method"] == "textDocument/didOpen")
            opened.push_back(m["params"]["textDocument"]["uri"]);
    EXPECT_EQ(opened, Strings{w.document.absoluteString()});
}

TEST(CursorCompletionObserver, TheEditorsOwnCompletionListGivesItsFrame) {
    World w;
    w.env.installFake();
    w.setup();
    w.focusEditor();
    // The list at (100, 200), 300 by 150; the hub hears of it once the test lets it.
    w.xcode->showCompletionList({"let", "lazy"});
    w.desktop->set(*w.xcode->completionList(), "AXPosition", ax::Point{100, 200});
    w.desktop->set(*w.xcode->completionList(), "AXSize", ax::Size{300, 150});
    w.settle();
    const Rect frame{100, 200, 300, 150};
    w.store.receive(upd::SysRect{frame}, [&](State &s) { s.sysRect = frame; });
    w.xcode->hideCompletionList();
    w.settle();
    w.store.receive(upd::SysRect{}, [](State &s) { s.sysRect = {}; });

    // Stopped, the observer hears nothing more.
    w.store.send(act::Disable{}, [](State &s) { s.observing = false; });
    w.xcode->showCompletionList({"let"});
    w.settle();
    w.store.finish();
}

} // namespace
