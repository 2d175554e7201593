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

    // The user types the line character by character after the mode character, each key once the
    // work of the one before is done; "\b" in `keys` is Backspace.
    void type(char mode, const std::string &keys) {
        send(upd::SetCommand{Command::parse(std::string(1, mode))});
        std::string line;
        for (const char key : keys) {
            ASSERT_TRUE(settled());
            if (key == '\b') {
                line.pop_back();
            } else {
                line.push_back(key);
            }
            send(upd::Input{line});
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
    const MatchWindow found{{{0, 3}}, 0, 1, 0};
    t.store.receive(act::Search{tw::cursorvimsearch::upd::Searched{1, {0, 0}, found, ""}},
                    [&](State &s) { s.search.matches = found; });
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

struct LineCase {
    const char *name;
    std::u16string text;
    std::string line;       // the mode character, then the keys typed ("\b" is Backspace); then Return
    std::string error;      // what the status row shows after the typing
    std::int64_t count = 0; // the matches counted
    std::size_t kept = 0;   // and kept
    std::u16string after;   // the editor's text after Return
};

void PrintTo(const LineCase &c, std::ostream *os) {
    *os << c.name;
}

class CommandLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTable, TypesThenReturns) {
    const auto &c = GetParam();
    FakeVimEditor editor(c.text, {0, 0});
    CommandStore t(editor);
    t.type(c.line.front(), c.line.substr(1));
    ASSERT_TRUE(t.settled());
    const auto &state = t.store.state();
    const bool search = c.line.front() != ':';
    EXPECT_EQ(search ? state.search.error : state.cmdline.error, c.error);
    const auto &matches = search ? state.search.matches : state.cmdline.matches;
    EXPECT_EQ(matches.count, c.count);
    EXPECT_EQ(matches.matches.size(), c.kept);

    if (!search) {
        t.send(act::Cmdline{tw::cursorvimcmdline::act::Make{}});
    }
    t.close();
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(editor.currentText(), c.after);
    EXPECT_EQ(editor.writes(), c.after == c.text ? 0 : 1);
    t.store.finish();
}

const std::string kStackOverflow = "the pattern could not be matched on this text (U_REGEX_STACK_OVERFLOW)";
const std::size_t kLarge = 300000;
// "x" repeated, and the same with "-" between and around every two characters.
const std::u16string kXs(kLarge, u'x');
const std::u16string kDashed = [] {
    std::u16string out(1, u'-');
    for (std::size_t i = 0; i < kLarge; ++i) {
        out += u"x-";
    }
    return out;
}();

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTable,
    ::testing::Values(
        // The engine's stack runs out at the "X": that is an error, not the end of the matches.
        LineCase{"EngineErrorShownAndNothingWritten", u"aXa", ":%s/a|()++/b/g", kStackOverflow, 0, 0, u"aXa"},
        LineCase{"SearchEngineErrorShown", u"aXa", "/a|()++", kStackOverflow, 0, 0, u"aXa"},
        // Return applies the final line, not fields an earlier line left behind.
        LineCase{"BackspaceToNoPatternWritesNothing", u"a\na", ":%s/a/\b\b\b\b", "", 2, 2, u"a\na"},
        LineCase{"BackspaceToNoReplacementDeletes", u"a\na", ":%s/a/b/g\b\b\b\b", "", 2, 2, u"\na"},
        // A pattern that matches between every two characters: all counted, few kept.
        LineCase{"EmptyMatchesOnALargeText", kXs, ":%s/a*/-/g", "", kLarge + 1, kKeptMatches, kDashed},
        LineCase{"SearchEmptyMatchesOnALargeText", kXs, "/a*", "", kLarge + 1, kKeptMatches, kXs}),
    [](const auto &info) { return std::string(info.param.name); });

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
        [](const State &s) { return s.cmdline.matches.count == 3 && s.cmdline.flags.size() == 1; }));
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
    ASSERT_TRUE(t.runUntil([](const State &s) { return s.search.matches.count == 3; }));
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(xcode.selection(), (TextRange{6, 7})); // the first "o" at or after the caret
    t.send(act::Search{tw::cursorvimsearch::act::Next{}});
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(xcode.selection(), (TextRange{9, 10}));
    t.store.finish();
}

} // namespace
