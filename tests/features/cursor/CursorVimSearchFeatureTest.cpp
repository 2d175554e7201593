/*
 * Drives the search feature's reducer through a TestStore over an in-memory editor. Each test
 * sends the actions the user's keys make (SetDirection, Next, Pre, Reset). It then receives the
 * Searched and Selected updates the reducer's effects send back, each with the state change it
 * should make, and settles the queued editor writes before checking the editor's selection. Search
 * numbers tie each result to the search that asked for it, so the tests also send stale results
 * and expect them to change nothing.
 */
#include "FakeVimEditor.h"

#include "features/cursor/CursorVimSearchFeature.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::vim;
using namespace tw::cursorvimsearch;
using tw::testing::FakeVimEditor;

namespace {

struct SearchStore {
    // The limit goes into the deps beside the editor and defaults to the engine's match time
    // limit; the runaway row lowers it to 20.
    SearchStore(std::u16string text, TextRange selection, std::int32_t limit = VimRegex::kMatchTimeLimit)
        : editor(std::move(text), selection), deps{&editor, limit},
          store(State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }) {}
    // The pattern typed so far; it becomes search number `number`.
    void search(Direction direction) {
        store.send(act::SetDirection{direction}, [&](State &s) {
            s.direction = direction;
            // Each new pattern or direction takes the next search number: the first call makes it
            // 1, which is why each test's first Searched update carries 1.
            ++s.search;
        });
    }
    // Runs the editor writes the store has queued on the main thread.
    void settle() {
        // runPending reports how many items it ran, so looping until a pass runs none also runs
        // anything queued during an earlier pass.
        while (store.scheduler().runPending() > 0) {
        }
    }
    // The order matters: the editor is built first, deps keeps its address, and the store's
    // reducer reaches deps through this.
    FakeVimEditor editor;
    Deps deps;
    tw::testing::TestStore<State, Action> store;
};

// The three matches of "foo" in "foo bar foo baz foo", at offsets 0..3, 8..11 and 16..19.
const std::vector<ClosedRange> kFoo{{0, 3}, {8, 11}, {16, 19}};

// All of `matches`, kept, around match number `anchor`.
MatchWindow all(std::vector<ClosedRange> matches, std::int64_t anchor) {
    // first is 0 and count is the number of matches, so the window keeps every match and no step
    // has to search again.
    const auto count = static_cast<std::int64_t>(matches.size());
    return MatchWindow{std::move(matches), 0, count, anchor};
}

TEST(CursorVimSearchFeature, SearchDownSelectsFromCaretAndStepsWithWrap) {
    SearchStore t(u"foo bar foo baz foo", {5, 5});
    t.search(Direction::down("FOO"));
    // The caret at 5 sits inside "bar", so the first match at or after it is index 1 (offset 8).
    // Its Selected{1} moves the editor's selection to 8..11 once settled.
    t.store.receive(upd::Searched{1, {5, 5}, all(kFoo, 1), ""}, [](State &s) {
        s.position = {5, 5};
        s.matches = all(kFoo, 1);
    });
    t.store.receive(upd::Selected{1}, [](State &s) { s.selected = 1; });
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{8, 11}));

    // Next and Pre wrap over the three matches: 1 to 2, then 2 round to 0, then 0 back to 2, whose
    // range 16..19 is the final selection.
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
    t.store.receive(upd::Searched{1, {0, 0}, all(matches, 0), ""},
                    [&](State &s) { s.matches = all(matches, 0); });
    t.store.receive(upd::Selected{0});
    // After an upward search, Next still steps to the next index and Pre to the previous one.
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
    t.store.receive(upd::Searched{1, {0, 0}, all({{2, 5}, {10, 13}}, 0), ""}, [](State &s) {
        s.matches = all({{2, 5}, {10, 13}}, 0);
    });
    t.store.receive(upd::Selected{0});
    // An unclosed group and an empty pattern each take a search number, yet no update follows, so
    // the matches of "o b" at 2..5 and 10..13 stay.
    t.search(Direction::down("o b("));
    t.search(Direction::down(""));
    t.store.finish(); // neither sends anything
}

TEST(CursorVimSearchFeature, LateResultsAndResetLeaveNothingBehind) {
    SearchStore t(u"foo foo", {0, 0});
    t.search(Direction::down("f"));
    t.search(Direction::down("fo"));
    // Only the newer search reports; a result of the older one is dropped.
    t.store.receive(upd::Searched{2, {0, 0}, all({{0, 2}, {4, 6}}, 0), ""}, [](State &s) {
        s.matches = all({{0, 2}, {4, 6}}, 0);
    });
    t.store.receive(upd::Selected{0});
    // Sent from outside rather than received: search 1 is stale once search 2 has started, so the
    // state must not change.
    t.store.send(upd::Searched{1, {0, 0}, all({{0, 1}}, 0), ""});
    // Reset clears the matches and takes search number 3, so a result still on its way from search
    // 2 would be dropped as well.
    t.store.send(act::Reset{}, [](State &s) {
        s.matches = MatchWindow{};
        s.search = 3;
    });
    t.store.send(act::Next{}); // no matches: nothing moves
    t.store.finish();
}

TEST(CursorVimSearchFeature, EngineErrorsFindNothingAndAreShown) {
    std::u16string runaway(5000, u'a');
    runaway += u"b";
    struct Row {
        std::u16string text;
        const char *pattern;
        std::int32_t limit;
        const char *error;
    };
    const Row rows[] = {
        {runaway, "(a+)+$", 20, "the pattern took too long on this text and was stopped"},
        {u"aXa", "a|()++", VimRegex::kMatchTimeLimit,
         "the pattern could not be matched on this text (U_REGEX_STACK_OVERFLOW)"},
    };
    for (const auto &row : rows) {
        SearchStore t(row.text, {0, 0}, row.limit);
        // The matches of an earlier pattern are not left standing.
        t.store.send(upd::Matches{all({{0, 1}}, 0)}, [](State &s) { s.matches = all({{0, 1}}, 0); });
        t.search(Direction::down(row.pattern));
        // The failed search carries an empty window and the engine's message, and a Selected{0}
        // still follows; with no matches the caret stays at 0.
        t.store.receive(upd::Searched{1, {0, 0}, {}, row.error}, [&](State &s) {
            s.matches = MatchWindow{};
            s.error = row.error;
        });
        t.store.receive(upd::Selected{0});
        t.store.finish();
        EXPECT_EQ(t.editor.currentSelection(), (TextRange{0, 0}));
    }
}

// "x" at every even offset: match i is (2i, 2i + 1).
std::u16string everyOther(int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        text += u"x.";
    }
    return text;
}

TEST(CursorVimSearchFeature, KeepsAWindowOfMatchesAndSearchesAgainToStepOutOfIt) {
    // This is 500 more matches than the window keeps, so the first search cannot hold them all.
    const auto count = static_cast<std::int64_t>(kKeptMatches) + 500;
    SearchStore t(everyOther(static_cast<int>(count)), {0, 0});
    // Receives the next search's result, whatever window it holds, and returns that window.
    auto searched = [&] {
        upd::Searched result;
        // Accepts the first Searched update whatever window it holds, keeps a copy and applies its
        // position and matches; the window is checked afterwards rather than predicted.
        t.store.receiveWhere(
            [&](const Action &a) {
                const auto *found = std::get_if<upd::Searched>(&a);
                if (found) {
                    result = *found;
                }
                return found != nullptr;
            },
            [&](State &s) {
                s.position = result.position;
                s.matches = result.matches;
            });
        return result.matches;
    };

    t.search(Direction::down("x"));
    const auto first = searched();
    EXPECT_EQ(first.count, count); // all counted, the first ones kept
    EXPECT_EQ(first.first, 0);
    EXPECT_EQ(first.matches.size(), kKeptMatches);
    t.store.receive(upd::Selected{0});

    // One back from the first wraps to the last match, which is not kept: searched for again.
    t.store.send(act::Pre{}, [](State &s) { s.search = 2; });
    // Search 2 reports the full count again, now with a window anchored at the last match.
    const auto last = searched();
    EXPECT_EQ(last.count, count);
    EXPECT_EQ(last.anchor, count - 1);
    EXPECT_TRUE(last.holds(count - 1));
    EXPECT_TRUE(last.holds(count - 2)); // stepping back from there needs no search
    t.store.receive(upd::Selected{count - 1}, [&](State &s) { s.selected = count - 1; });
    t.settle();
    // Match i covers 2i..2i+1, so the last match sits just before the text's final dot.
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{2 * (count - 1), 2 * (count - 1) + 1}));
    t.store.send(act::Pre{});
    t.store.receive(upd::Selected{count - 2}, [&](State &s) { s.selected = count - 2; });
    t.store.finish();
}

} // namespace
