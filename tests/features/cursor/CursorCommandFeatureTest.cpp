#include "FakeVimEditor.h"

#include "features/cursor/CursorCommandFeature.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::vim;
using namespace tw::cursorcommand;
using tw::testing::FakeVimEditor;

namespace {

struct CommandStore {
    CommandStore(std::u16string text, TextRange selection, double scroll = 0, State initial = {})
        : editor(std::move(text), selection, scroll), deps{{&editor}, {&editor}},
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

    FakeVimEditor editor;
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
    CommandStore t(u"x", {0, 0});
    t.store.send(upd::Input{"x"}, [](State &s) { s.input = "x"; });
    t.store.receive(act::Execute{Command::none()});
    t.store.finish();
}

TEST(CursorCommandFeature, SearchInputSendsTheWholePatternOnce) {
    State initial;
    initial.command = Command::search(Direction::down("fo"));
    CommandStore t(u"foo bar", {0, 0}, 0, initial);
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
    CommandStore t(u"abc", {1, 1}, 5);
    t.store.send(upd::SetCommand{Command::cmdline("")}, [](State &s) { s.command = Command::cmdline(""); });
    t.store.receive(act::Cmdline{tw::cursorvimcmdline::act::Begin{}},
                    [](State &s) { s.cmdline.takingOrigin = true; });
    t.store.receive(act::Execute{Command::cmdline("")});
    t.store.receive(act::Cmdline{tw::cursorvimcmdline::act::Cmdline{""}}, [](State &s) {
        s.cmdline.parse = 1;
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

TEST(CursorCommandFeature, TypedSubstitutionIsAppliedOnceAndTheEditorPutBack) {
    CommandStore t(u"one\ntwo\nfour", {4, 4}, 30);
    t.send(upd::SetCommand{Command::cmdline("")});
    for (const char *line : {"%", "%s", "%s/o", "%s/o/", "%s/o/0", "%s/o/0/", "%s/o/0/g"}) {
        t.send(upd::Input{line});
    }
    ASSERT_TRUE(t.runUntil(
        [](const State &s) { return s.cmdline.matches.size() == 3 && s.cmdline.flags.size() == 1; }));
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{0, 1})); // the preview's first match

    // Return, then the overlay closes the command line.
    t.send(act::Cmdline{tw::cursorvimcmdline::act::Make{}});
    t.send(upd::SetCommand{Command::none()});
    t.send(act::Search{tw::cursorvimsearch::act::Reset{}});
    t.send(act::Cmdline{tw::cursorvimcmdline::act::Reset{}});
    ASSERT_TRUE(t.settled());
    EXPECT_EQ(t.editor.currentText(), u"0ne\ntw0\nf0ur");
    EXPECT_EQ(t.editor.writes(), 1);
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 4}));
    EXPECT_EQ(t.editor.currentScroll(), 30);
    t.store.finish();
}

} // namespace
