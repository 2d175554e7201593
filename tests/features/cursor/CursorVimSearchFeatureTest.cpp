#include "FakeVimEditor.h"

#include "features/cursor/CursorVimSearchFeature.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::vim;
using namespace tw::cursorvimsearch;
using tw::testing::FakeVimEditor;

namespace {

struct SearchStore {
    SearchStore(std::u16string text, TextRange selection, std::int32_t limit = VimRegex::kMatchTimeLimit)
        : editor(std::move(text), selection), deps{&editor, limit},
          store(State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }) {}
    // The pattern typed so far; it becomes search number `number`.
    void search(Direction direction) {
        store.send(act::SetDirection{direction}, [&](State &s) {
            s.direction = direction;
            ++s.search;
        });
    }
    // Runs the editor writes the store has queued on the main thread.
    void settle() {
        while (store.scheduler().runPending() > 0) {
        }
    }
    FakeVimEditor editor;
    Deps deps;
    tw::testing::TestStore<State, Action> store;
};

const std::vector<ClosedRange> kFoo{{0, 3}, {8, 11}, {16, 19}};

TEST(CursorVimSearchFeature, SearchDownSelectsFromCaretAndStepsWithWrap) {
    SearchStore t(u"foo bar foo baz foo", {5, 5});
    t.search(Direction::down("FOO"));
    t.store.receive(upd::Searched{1, {5, 5}, kFoo, 1}, [](State &s) {
        s.position = {5, 5};
        s.matches = kFoo;
    });
    t.store.receive(upd::Selected{1}, [](State &s) { s.selected = 1; });
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{8, 11}));

    t.store.send(act::Next{});
    t.store.receive(upd::Selected{2}, [](State &s) { s.selected = 2; });
    t.store.send(act::Next{});
    t.store.receive(upd::Selected{0}, [](State &s) { s.selected = 0; });
    t.store.send(act::Pre{});
    t.store.receive(upd::Selected{2}, [](State &s) { s.selected = 2; });
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{16, 19}));
}

TEST(CursorVimSearchFeature, SearchUpStartsAtOrBeforeCaretAndStepsBackward) {
    SearchStore t(u" foo foo", {0, 0});
    const std::vector<ClosedRange> matches{{1, 4}, {5, 8}};
    t.search(Direction::up("foo"));
    // Nothing starts at or before the caret: the first match, not the last.
    t.store.receive(upd::Searched{1, {0, 0}, matches, 0}, [&](State &s) { s.matches = matches; });
    t.store.receive(upd::Selected{0});
    t.store.send(act::Next{});
    t.store.receive(upd::Selected{1}, [](State &s) { s.selected = 1; });
    t.store.send(act::Pre{});
    t.store.receive(upd::Selected{0}, [](State &s) { s.selected = 0; });
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{1, 4}));
}

TEST(CursorVimSearchFeature, BadOrEmptyPatternKeepsTheMatches) {
    SearchStore t(u"foo bar foo baz foo", {0, 0});
    t.search(Direction::down("o b"));
    t.store.receive(upd::Searched{1, {0, 0}, {{2, 5}, {10, 13}}, 0}, [](State &s) {
        s.matches = {{2, 5}, {10, 13}};
    });
    t.store.receive(upd::Selected{0});
    t.search(Direction::down("o b("));
    t.search(Direction::down(""));
    t.store.finish(); // neither sends anything
}

TEST(CursorVimSearchFeature, LateResultsAndResetLeaveNothingBehind) {
    SearchStore t(u"foo foo", {0, 0});
    t.search(Direction::down("f"));
    t.search(Direction::down("fo"));
    // Only the newer search reports; a result of the older one is dropped.
    t.store.receive(upd::Searched{2, {0, 0}, {{0, 2}, {4, 6}}, 0}, [](State &s) {
        s.matches = {{0, 2}, {4, 6}};
    });
    t.store.receive(upd::Selected{0});
    t.store.send(upd::Searched{1, {0, 0}, {{0, 1}}, 0});
    t.store.send(act::Reset{}, [](State &s) {
        s.matches.clear();
        s.search = 3;
    });
    t.store.send(act::Next{}); // no matches: nothing moves
    t.store.finish();
}

TEST(CursorVimSearchFeature, RunawayPatternFindsNothing) {
    std::u16string text(5000, u'a');
    text += u"b";
    SearchStore t(text, {0, 0}, 20);
    t.search(Direction::down("(a+)+$"));
    t.store.receive(upd::Searched{1, {0, 0}, {}, 0});
    t.store.receive(upd::Selected{0});
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{0, 0}));
}

} // namespace
