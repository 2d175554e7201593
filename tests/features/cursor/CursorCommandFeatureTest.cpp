#include "FakeVimEditor.h"

#include "accessibility/DesktopFixture.h"
#include "features/cursor/CursorCommandFeature.h"
#include "features/cursor/VimAccessibilityEditor.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::vim;
using namespace tw::cursorcommand;
using tw::testing::FakeVimEditor;

namespace {

struct CommandStore {
    explicit CommandStore(VimEditor &editor, State initial = {})
        : deps{{&editor}, {&editor}},
          store(std::move(initial), [this](State &s, const Action &a) { return reduce(s, a, deps); }) {}

    // Takes whatever the store receives until `done` holds, without checking it.
    bool runUntil(const std::function<bool(const State &)> &done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            store.skipReceivedActions();
            if (done(store.state())) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            store.scheduler().waitForWork(std::chrono::milliseconds(100));
        }
    }
    bool settled() {
        return runUntil([this](const State &) { return store.runtime()->runningEffects() == 0; });
    }
    // Sends as the views do, without checking the state it leaves.
    void send(Action action) {
        store.store().send(std::move(action));
        store.skipReceivedActions();
    }

    // The user types the line character by character after the mode character.
    void type(char mode, const std::string &line) {
        send(upd::SetCommand{Command::parse(std::string(1, mode))});
        for (std::size_t n = 1; n <= line.size(); ++n) {
            send(upd::Input{line.substr(0, n)});
        }
    }
    // What the overlay sends when it closes the command line through Escape or after Return.
    void close() {
        send(upd::SetCommand{Command::none()});
        send(act::Search{tw::cursorvimsearch::act::Reset{}});
        send(act::Cmdline{tw::cursorvimcmdline::act::Reset{}});
    }

    Deps deps;
    tw::testing::TestStore<State, Action> store;
};

TEST(CursorCommandFeature, ParsesTheModeAndItsMark) {
    struct Row {
        const char *line;
        Command expected;
        std::vector<std::string> symbols;
    };
    const Row rows[] = {
        {"?", Command::search(Direction::up("")), {"magnifyingglass", "chevron.up"}},
        {"/abc", Command::search(Direction::down("abc")), {"magnifyingglass", "chevron.down"}},
        {":%s/a/b/g", Command::cmdline("%s/a/b/g"), {"chevron.right"}},
        {"abc", Command::none(), {}},
        {"", Command::none(), {}},
        {"é/", Command::none(), {}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Command::parse(row.line), row.expected) << row.line;
        EXPECT_EQ(Command::parse(row.line).symbols(), row.symbols) << row.line;
    }
}

TEST(CursorCommandFeature, InputWithoutModeReachesNoChild) {
    FakeVimEditor editor(u"x", {0, 0});
    CommandStore t(editor);
    t.store.send(upd::Input{"x"}, [](State &s) { s.input = "x"; });
    t.store.receive(act::Execute{Command::none()});
    t.store.finish();
}

TEST(CursorCommandFeature, SearchInputSendsTheWholePatternOnce) {
    State initial;
    initial.command = Command::search(Direction::down("fo"));
    FakeVimEditor editor(u"foo bar", {0, 0});
    CommandStore t(editor, initial);
    t.store.send(upd::Input{"foo"}, [](State &s) {
        s.input = "foo";
        s.command = Command::search(Direction::down("foo"));
    });
    t.store.receive(act::Execute{Command::search(Direction::down("foo"))});
    t.store.receive(act::Search{tw::cursorvimsearch::act::SetDirection{Direction::down("foo")}},
                    [](State &s) {
                        s.search.direction = Direction::down("foo");
                        s.search.search = 1;
                    });
    t.store.receive(act::Search{tw::cursorvimsearch::upd::Searched{1, {0, 0}, {{0, 3}}, 0}}, [](State &s) {
        s.search.matches = {{0, 3}};
    });
    t.store.receive(act::Search{tw::cursorvimsearch::upd::Selected{0}});
    t.store.finish();
}

TEST(CursorCommandFeature, ColonStartsACommandAndLeavingItKeepsTheChildren) {
    FakeVimEditor editor(u"abc", {1, 1}, 5);
    CommandStore t(editor);
    t.store.send(upd::SetCommand{Command::cmdline("")}, [](State &s) { s.command = Command::cmdline(""); });
    t.store.receive(act::Cmdline{tw::cursorvimcmdline::act::Begin{}}, [](State &s) {
        s.cmdline.parse = s.cmdline.previewNumber = 1;
        s.cmdline.takingOrigin = true;
    });
    t.store.receive(act::Execute{Command::cmdline("")});
    t.store.receive(act::Cmdline{tw::cursorvimcmdline::act::Cmdline{""}}, [](State &s) {
        s.cmdline.parse = 2;
        s.cmdline.parseWaiting = true;
    });
    const tw::cursorvimcmdline::Origin origin{TextRange{1, 1}, 5.0};
    t.store.receive(act::Cmdline{tw::cursorvimcmdline::upd::OriginTaken{origin}}, [&](State &s) {
        s.cmdline.origin = origin;
        s.cmdline.takingOrigin = false;
        s.cmdline.parseWaiting = false;
    });
    t.store.send(upd::SetCommand{Command::none()}, [](State &s) { s.command = Command::none(); });
    t.store.receive(act::Cmdline{tw::cursorvimcmdline::act::End{}},
                    [](State &s) { s.cmdline.origin.reset(); });
    t.store.receive(act::Execute{Command::none()});
    t.store.finish();
}

// The editor model of the accessibility layer, reached through the event hub like the application
// does: the source editor whose selection changed last.
class CommandOnEditorModel : public tw::ax::testing::DesktopFixture {
protected:
    void SetUp() override {
        xcode.activate();
        settle(); // the hub now observes the editor application
        xcode.focusEditor();
        settle(); // and the focused source editor's selection
        xcode.select({4, 4});
        xcode.verticalScrollBar().setDoubleValue(30);
        writes = hub->valueChangeSubject.sink([this](const auto &) { ++valueChanges; });
        settle();
        valueChanges = 0;
        ASSERT_TRUE(hub->editorElement());
    }

    tw::ax::XcodeModel xcode{desktop, {.text = "one\ntwo\nfour"}};
    std::shared_ptr<tw::ax::ActiveApplication> hub = tw::ax::ActiveApplication::create(platform());
    VimAccessibilityEditor editor{[this] { return hub->editorElement(); }};
    // Waits for the store's work and the desktop's notifications, then checks the editor.
    void expectEditor(CommandStore &t, const std::string &text, int changes, TextRange selection,
                      double scroll) {
        ASSERT_TRUE(t.settled());
        settle();
        EXPECT_EQ(xcode.text(), text);
        EXPECT_EQ(valueChanges, changes);
        EXPECT_EQ(xcode.selection(), selection);
        EXPECT_EQ(xcode.verticalScrollBar().doubleValue(), scroll);
    }

    tw::Subscription writes;
    int valueChanges = 0; // touched on the test's thread only: the desktop's jobs run in settle()
};

TEST_F(CommandOnEditorModel, PreviewSelectsTheFirstMatchAndReturnWritesOnceAndPutsTheEditorBack) {
    CommandStore t(editor);
    t.type(':', "%s/o/0/g");
    ASSERT_TRUE(t.runUntil(
        [](const State &s) { return s.cmdline.matches.size() == 3 && s.cmdline.flags.size() == 1; }));
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(xcode.selection(), (TextRange{0, 1}));
    EXPECT_EQ(t.store.state().cmdline.preview, "o");

    t.send(act::Cmdline{tw::cursorvimcmdline::act::Make{}});
    t.close();
    expectEditor(t, "0ne\ntw0\nf0ur", 1, {4, 4}, 30);
    t.store.finish();
}

TEST_F(CommandOnEditorModel, EscapePutsTheCaretBackAndWritesNothing) {
    CommandStore t(editor);
    t.type(':', "%s/f/F/");
    ASSERT_TRUE(t.runUntil(
        [](const State &s) { return !s.cmdline.preview.empty() && s.cmdline.replacement == "F"; }));
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(xcode.selection(), (TextRange{8, 9}));
    xcode.verticalScrollBar().setDoubleValue(80); // the editor scrolled to the match

    t.close();
    expectEditor(t, "one\ntwo\nfour", 0, {4, 4}, 30);
    t.store.finish();
}

TEST_F(CommandOnEditorModel, SearchSelectsFromTheCaretAndSteps) {
    CommandStore t(editor);
    t.type('/', "O");
    ASSERT_TRUE(t.runUntil([](const State &s) { return s.search.matches.size() == 3; }));
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(xcode.selection(), (TextRange{6, 7})); // the first "o" at or after the caret
    t.send(act::Search{tw::cursorvimsearch::act::Next{}});
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(xcode.selection(), (TextRange{9, 10}));
    t.store.finish();
}

} // namespace
