/*
 * Tests EditHistory through a small Editor that applies each edit to a ChunkedText and then
 * records a Step. Each Step holds the place, the removed text, the inserted text and a kind. Undo
 * puts the removed text back over the inserted span, and redo does the reverse, so the tests
 * compare the text left after each undo. The cases cover which edits merge into one step, how the
 * saved (clean) mark stops merging and is found again, and how trim drops the oldest steps to fit
 * a byte budget.
 */
#include "ui/common/EditHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::ui {
namespace {

using Kind = EditHistory::Kind;

// A text edited through the history as the view does: each edit applied, then recorded.
struct Editor {
    ChunkedText text;
    EditHistory history;

    void edit(Kind kind, std::int64_t at, std::int64_t removedUnits, const std::string &inserted) {
        EditHistory::Step step;
        step.at = at;
        // The slice is taken before the replace, so removed holds the old text; e.g. backspace(4)
        // on "abcd" records at 3 and removed "d".
        step.removed = text.slice(at, at + removedUnits);
        step.inserted = ChunkedText(inserted);
        step.kind = kind;
        step.endsInserting = !inserted.empty();
        text.replace(at, at + removedUnits, step.inserted);
        history.record(std::move(step));
    }
    void type(std::int64_t at, const std::string &s) { edit(Kind::typed, at, 0, s); }
    // Erases the character before the cursor, so the step starts one unit earlier.
    void backspace(std::int64_t at) { edit(Kind::erased, at - 1, 1, ""); }
    // Erases the character at the cursor, so the place stays the same across repeated deletes.
    void del(std::int64_t at) { edit(Kind::erased, at, 1, ""); }

    bool undo() {
        const EditHistory::Step *s = history.undo();
        // A null step means there is nothing left to undo.
        if (!s)
            return false;
        // After the edit, the inserted text sits at at..at+inserted.size(), so replacing that span
        // with removed restores the earlier text.
        text.replace(s->at, s->at + s->inserted.size(), s->removed);
        return true;
    }
    bool redo() {
        const EditHistory::Step *s = history.redo();
        if (!s)
            return false;
        // The mirror of undo: the removed text now sits at at, and inserted goes back in its
        // place.
        text.replace(s->at, s->at + s->removed.size(), s->inserted);
        return true;
    }
    // The text after each undo, back to the start.
    std::vector<std::string> undoAll() {
        std::vector<std::string> seen;
        // The last entry is the text as the Editor started, since the start text itself was never
        // recorded.
        while (undo())
            seen.push_back(text.utf8());
        return seen;
    }
};

// Qt's merging rules: what one undo takes back.
TEST(EditHistory, MergesAsQtsEditorsDo) {
    struct Case {
        const char *name;
        std::string start;
        void (*edits)(Editor &);
        std::vector<std::string> undone; // the text after each undo
    };
    const std::vector<Case> cases = {
        {"characters typed one after another are one step",
         "",
         [](Editor &e) {
             e.type(0, "a");
             // Each character lands right where the last ended, so all three merge and one undo
             // gives "".
             e.type(1, "b");
             e.type(2, "c");
         },
         {""}},
        {"typing elsewhere starts a step",
         "xy",
         [](Editor &e) {
             e.type(0, "a");
             // "b" goes in at 3 in "axy", not at 1 where "a" ended, so it opens a new step: "axyb"
             // undoes to "axy", then to "xy".
             e.type(3, "b");
         },
         {"axy", "xy"}},
        {"backspaces one after another are one step",
         "abcd",
         [](Editor &e) {
             e.backspace(4);
             // Removing "d" at 3 and then "c" at 2 are adjacent erases, so they merge.
             e.backspace(3);
         },
         {"abcd"}},
        {"deletes at one place are one step",
         "abcd",
         [](Editor &e) {
             e.del(1);
             // Both deletes start at 1 ("b", then "c"), so they merge.
             e.del(1);
         },
         {"abcd"}},
        {"typing then erasing are two steps",
         "",
         [](Editor &e) {
             e.type(0, "ab");
             e.backspace(2);
         },
         {"ab", ""}},
        {"a block edit is a step of its own, and typing goes on into it",
         "x",
         [](Editor &e) {
             e.type(1, "a");
             // Text goes "xa", then "xaPASTE", then "xaPASTEb"; the first undo takes back PASTE
             // and "b" together, the second takes back "a".
             e.edit(Kind::block, 2, 0, "PASTE");
             e.type(7, "b");
         },
         {"xa", "x"}},
        {"typing after an undo starts a step of its own",
         "",
         [](Editor &e) {
             e.type(0, "foo");
             e.edit(Kind::block, 3, 0, "PASTE");
             e.undo();
             // After the undo the text is "foo". The new "b" is its own step and drops the redo of
             // the paste.
             e.type(3, "b");
         },
         {"foo", ""}},
        {"... and so does erasing after one",
         "abc",
         [](Editor &e) {
             e.backspace(3);
             e.type(2, "x");
             e.undo();
             // "abc" becomes "ab", then "abx", undoes to "ab", then becomes "a". The second
             // backspace does not join the first, so the undos give "ab", then "abc".
             e.backspace(2);
         },
         {"ab", "abc"}},
        {"typing does not go on into a program's step",
         "abc",
         [](Editor &e) {
             e.edit(Kind::program, 0, 3, "xyz");
             // The program's step replaced "abc" with "xyz"; the typed "d" stays separate from it.
             e.type(3, "d");
         },
         {"xyz", "abc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The history starts empty, so c.start is the floor that undoAll reaches.
        Editor e{ChunkedText(c.start), {}};
        c.edits(e);
        const std::string done = e.text.utf8();
        EXPECT_EQ(e.undoAll(), c.undone);
        // Everything comes back in order.
        while (e.redo()) {
        }
        // Redoing every step must rebuild the text exactly as the edits left it.
        EXPECT_EQ(e.text.utf8(), done);
    }
}

TEST(EditHistory, TheSavedTextEndsAStepAndIsFoundAgain) {
    Editor e;
    e.type(0, "ab");
    e.history.setClean(true);
    // Without the save, "c" typed at 2 would merge with "ab".
    e.type(2, "c"); // would follow on, but the text was saved between
    EXPECT_FALSE(e.history.isClean());
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.text.utf8(), "ab");
    EXPECT_TRUE(e.history.isClean());
    ASSERT_TRUE(e.undo());
    EXPECT_FALSE(e.history.isClean());
    // A new step after undoing past the saved text: the saved text cannot be reached again.
    e.type(0, "z");
    EXPECT_FALSE(e.history.canRedo());
    EXPECT_FALSE(e.history.isClean());
    // Only the "z" step is left to undo.
    EXPECT_EQ(e.undoAll(), std::vector<std::string>{""});
}

TEST(EditHistory, TrimmingLetsTheOldestGoAndKeepsTheNewest) {
    Editor e;
    for (int i = 0; i < 5; ++i)
        e.edit(Kind::block, e.text.size(), 0, std::string(1000, char('a' + i)));
    const std::size_t all = e.history.bytes();
    e.history.setClean(true);
    // Trimming drops steps from the oldest end until the cost fits in half the total; the saved
    // state is the newest, so it survives.
    e.history.trim(all / 2);
    EXPECT_LE(e.history.bytes(), all / 2);
    EXPECT_TRUE(e.history.isClean());
    // What is left still undoes from the end, the oldest steps gone.
    const auto undone = e.undoAll();
    ASSERT_FALSE(undone.empty());
    EXPECT_LT(undone.size(), 5u);
    // The dropped steps' text can no longer be undone. For example, two kept steps leave 3000
    // bytes after undoAll, since 1000 × (5 − 2) = 3000.
    EXPECT_EQ(undone.back().size(), 1000u * (5 - undone.size()));
    // The newest step stays whatever the limit.
    while (e.redo()) {
    }
    // Even a zero budget keeps the newest step, so bytes equals that one step's cost.
    e.history.trim(0);
    EXPECT_TRUE(e.history.canUndo());
    EXPECT_EQ(e.history.bytes(), e.history.undo()->cost());
    // A trim past the saved state: the saved text cannot be reached again.
    Editor f;
    f.edit(Kind::block, 0, 0, "one");
    f.history.setClean(true);
    f.edit(Kind::block, 3, 0, "two");
    f.edit(Kind::block, 6, 0, "three");
    // Only "three" survives the trim; the saved state after "one" is gone, so undoing cannot reach
    // it.
    f.history.trim(0);
    while (f.undo()) {
    }
    EXPECT_FALSE(f.history.isClean());
    // A request of 100 yields kDefaultBudget, and a request equal to kDefaultBudget yields three
    // times it.
    EXPECT_EQ(f.history.limitFor(100), EditHistory::kDefaultBudget);
    EXPECT_EQ(f.history.limitFor(EditHistory::kDefaultBudget), 3 * EditHistory::kDefaultBudget);
}

} // namespace
} // namespace tw::ui
