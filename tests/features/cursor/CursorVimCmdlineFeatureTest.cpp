#include "FakeVimEditor.h"

#include "features/cursor/CursorVimCmdlineFeature.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::vim;
using namespace tw::cursorvimcmdline;
using tw::testing::FakeVimEditor;

namespace {

struct CmdlineStore {
    CmdlineStore(std::u16string text, TextRange selection, double scroll,
                 std::int32_t limit = VimRegex::kMatchTimeLimit)
        : editor(std::move(text), selection, scroll), deps{&editor, limit},
          store(State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }) {}

    // Begin a command and take the editor's selection and scroll position.
    Origin begin() {
        const Origin origin{editor.currentSelection(), editor.currentScroll()};
        store.send(act::Begin{}, [](State &s) { s.takingOrigin = true; });
        store.receive(upd::OriginTaken{origin}, [&](State &s) {
            s.origin = origin;
            s.takingOrigin = false;
        });
        return origin;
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

const std::vector<Flag> kGlobal{Flag::global};

TEST(CursorVimCmdlineFeature, PreviewSelectsFirstMatchAndMakeWritesOnceThenRestores) {
    CmdlineStore t(u"foo\nbar foo\nfoo", {4, 4}, 42);
    const auto origin = t.begin();
    t.store.send(act::Cmdline{"s/foo/X/"}, [](State &s) {
        s.cmdline = "s/foo/X/";
        s.parse = 1;
    });
    // No address: from the caret to the end of its line.
    t.store.receive(upd::Parsed{1, TextRange{4, 11}, "foo", "X", std::vector<Flag>{}}, [](State &s) {
        s.range = TextRange{4, 11};
        s.pattern = "foo";
        s.replacement = "X";
        s.previewNumber = 1;
    });
    t.store.receive(upd::Previewed{1, {{8, 11}}, "foo"}, [](State &s) {
        s.matches = {{8, 11}};
        s.preview = "foo";
        s.moved = true;
    });
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{8, 11}));

    t.store.send(act::Make{}, [](State &s) {
        s.parse = 2;
        s.previewNumber = 2;
        s.origin.reset();
        s.moved = false;
    });
    t.store.receive(upd::Applied{u"foo\nbar X\nfoo", origin, true});
    t.settle();
    EXPECT_EQ(t.editor.currentText(), u"foo\nbar X\nfoo");
    EXPECT_EQ(t.editor.writes(), 1);
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 4}));
    EXPECT_EQ(t.editor.currentScroll(), 42);

    // The command line closes after Make: everything but the text goes, nothing more is written.
    t.store.send(act::Reset{}, [](State &s) {
        s.range.reset();
        s.pattern.clear();
        s.replacement.clear();
        s.matches.clear();
        s.preview.clear();
        s.parse = 3;
        s.previewNumber = 3;
    });
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 1);
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 4}));
}

TEST(CursorVimCmdlineFeature, EscapePutsBackWhatThePreviewMoved) {
    CmdlineStore t(u"foo\nbar foo\nfoo", {4, 4}, 42);
    t.begin();
    t.store.send(act::Cmdline{"%s/bar/Y/g"}, [](State &s) {
        s.cmdline = "%s/bar/Y/g";
        s.parse = 1;
    });
    t.store.receive(upd::Parsed{1, TextRange{0, 15}, "bar", "Y", kGlobal}, [](State &s) {
        s.range = TextRange{0, 15};
        s.pattern = "bar";
        s.replacement = "Y";
        s.flags = kGlobal;
        s.previewNumber = 1;
    });
    t.store.receive(upd::Previewed{1, {{4, 7}}, "bar"}, [](State &s) {
        s.matches = {{4, 7}};
        s.preview = "bar";
        s.moved = true;
    });
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 7}));
    t.editor.setScrollPosition(7); // the editor scrolled to show the match

    t.store.send(act::Reset{}, [](State &s) {
        s = State{};
        s.cmdline = "%s/bar/Y/g";
        s.parse = 2;
        s.previewNumber = 2;
    });
    t.store.finish();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 4}));
    EXPECT_EQ(t.editor.currentScroll(), 42);
    EXPECT_EQ(t.editor.writes(), 0);
}

TEST(CursorVimCmdlineFeature, MakeAppliesTheFinalTextNotAnOlderParse) {
    CmdlineStore t(u"aaa", {0, 0}, 0);
    const auto origin = t.begin();
    t.store.send(act::Cmdline{"%s/a/b/g"}, [](State &s) {
        s.cmdline = "%s/a/b/g";
        s.parse = 1;
    });
    t.store.receive(upd::Parsed{1, TextRange{0, 3}, "a", "b", kGlobal}, [](State &s) {
        s.range = TextRange{0, 3};
        s.pattern = "a";
        s.replacement = "b";
        s.flags = kGlobal;
        s.previewNumber = 1;
    });
    t.store.receive(upd::Previewed{1, {{0, 1}, {1, 2}, {2, 3}}, "a"}, [](State &s) {
        s.matches = {{0, 1}, {1, 2}, {2, 3}};
        s.preview = "a";
        s.moved = true;
    });
    // Return right after the last keystroke, before its parse is back.
    t.store.send(act::Cmdline{"%s/a/c/"}, [](State &s) {
        s.cmdline = "%s/a/c/";
        s.parse = 2;
    });
    t.store.send(act::Make{}, [](State &s) {
        s.parse = 3;
        s.previewNumber = 2;
        s.origin.reset();
        s.moved = false;
    });
    t.store.receive(upd::Applied{u"caa", origin, true});
    t.store.finish();
    EXPECT_EQ(t.editor.currentText(), u"caa");
    EXPECT_EQ(t.editor.writes(), 1);
}

TEST(CursorVimCmdlineFeature, RangeOutsideTheTextPreviewsAndAppliesNothing) {
    CmdlineStore t(u"a\na", {0, 0}, 0);
    const auto origin = t.begin();
    t.store.send(act::Cmdline{"%s/a/b/g"}, [](State &s) {
        s.cmdline = "%s/a/b/g";
        s.parse = 1;
    });
    t.store.receive(upd::Parsed{1, TextRange{0, 3}, "a", "b", kGlobal}, [](State &s) {
        s.range = TextRange{0, 3};
        s.pattern = "a";
        s.replacement = "b";
        s.flags = kGlobal;
        s.previewNumber = 1;
    });
    t.store.receive(upd::Previewed{1, {{0, 1}, {2, 3}}, "a"}, [](State &s) {
        s.matches = {{0, 1}, {2, 3}};
        s.preview = "a";
        s.moved = true;
    });
    t.store.send(act::Cmdline{"5s/a/b/g"}, [](State &s) {
        s.cmdline = "5s/a/b/g";
        s.parse = 2;
    });
    t.store.receive(upd::Parsed{2, std::nullopt, "a", "b", kGlobal}, [](State &s) {
        s.range.reset();
        s.matches.clear();
        s.preview.clear();
        s.previewNumber = 2;
    });
    t.store.send(act::Make{}, [](State &s) {
        s.parse = 3;
        s.previewNumber = 3;
        s.origin.reset();
        s.moved = false;
    });
    t.store.receive(upd::Applied{std::nullopt, origin, true});
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 0);
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{0, 0})); // the preview's selection is undone
}

TEST(CursorVimCmdlineFeature, SameTextIsNeverWritten) {
    CmdlineStore t(u"aa", {0, 0}, 0);
    const auto origin = t.begin();
    t.store.send(act::Cmdline{"%s/a/a/g"}, [](State &s) {
        s.cmdline = "%s/a/a/g";
        s.parse = 1;
    });
    t.store.send(act::Make{}, [](State &s) {
        s.parse = 2;
        s.previewNumber = 1;
        s.origin.reset();
    });
    t.store.receive(upd::Applied{std::nullopt, origin, false});
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 0);
}

TEST(CursorVimCmdlineFeature, ShorterLinesKeepEarlierFieldsAndLateResultsAreDropped) {
    CmdlineStore t(u"aaa", {0, 0}, 0);
    // Without Begin the first text takes the origin itself before it is read.
    t.store.send(act::Cmdline{"%s/a/b/g"}, [](State &s) {
        s.cmdline = "%s/a/b/g";
        s.parse = 1;
        s.parseWaiting = true;
        s.takingOrigin = true;
    });
    t.store.receive(upd::OriginTaken{Origin{TextRange{0, 0}, 0.0}}, [](State &s) {
        s.origin = Origin{TextRange{0, 0}, 0.0};
        s.takingOrigin = false;
        s.parseWaiting = false;
    });
    t.store.receive(upd::Parsed{1, TextRange{0, 3}, "a", "b", kGlobal}, [](State &s) {
        s.range = TextRange{0, 3};
        s.pattern = "a";
        s.replacement = "b";
        s.flags = kGlobal;
        s.previewNumber = 1;
    });
    t.store.receive(upd::Previewed{1, {{0, 1}, {1, 2}, {2, 3}}, "a"}, [](State &s) {
        s.matches = {{0, 1}, {1, 2}, {2, 3}};
        s.preview = "a";
        s.moved = true;
    });
    t.store.send(act::Cmdline{"%s/x"}, [](State &s) {
        s.cmdline = "%s/x";
        s.parse = 2;
    });
    // Only the pattern is new: the replacement and flags of the longer line stay.
    t.store.receive(upd::Parsed{2, TextRange{0, 3}, "x", std::nullopt, std::nullopt}, [](State &s) {
        s.pattern = "x";
        s.previewNumber = 2;
    });
    t.store.receive(upd::Previewed{2, {}, ""}, [](State &s) {
        s.matches.clear();
        s.preview.clear();
    });
    t.store.send(upd::Parsed{1, TextRange{0, 1}, "a", "z", std::nullopt});
    t.store.send(upd::Previewed{1, {{0, 1}}, "a"});
    t.store.finish();
}

TEST(CursorVimCmdlineFeature, RunawayPatternMatchesNothingAndChangesNothing) {
    std::u16string text(5000, u'a');
    text += u"b";
    CmdlineStore t(text, {0, 0}, 0, 20);
    const auto origin = t.begin();
    t.store.send(act::Cmdline{"%s/(a+)+$/x/g"}, [](State &s) {
        s.cmdline = "%s/(a+)+$/x/g";
        s.parse = 1;
    });
    t.store.receive(upd::Parsed{1, TextRange{0, 5001}, "(a+)+$", "x", kGlobal}, [](State &s) {
        s.range = TextRange{0, 5001};
        s.pattern = "(a+)+$";
        s.replacement = "x";
        s.flags = kGlobal;
        s.previewNumber = 1;
    });
    t.store.receive(upd::Previewed{1, {}, ""});
    t.store.send(act::Make{}, [](State &s) {
        s.parse = 2;
        s.previewNumber = 2;
        s.origin.reset();
    });
    t.store.receive(upd::Applied{std::nullopt, origin, false});
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 0);
}

TEST(CursorVimCmdlineFeature, WithoutAnEditorNothingHappens) {
    CmdlineStore t(u"aaa", {0, 0}, 0);
    t.editor.setPresent(false);
    t.store.send(act::Begin{}, [](State &s) { s.takingOrigin = true; });
    t.store.receive(upd::OriginTaken{Origin{}}, [](State &s) {
        s.origin = Origin{};
        s.takingOrigin = false;
    });
    t.store.send(act::Cmdline{"%s/a/b/g"}, [](State &s) {
        s.cmdline = "%s/a/b/g";
        s.parse = 1;
    });
    t.store.send(act::Make{}, [](State &s) {
        s.parse = 2;
        s.previewNumber = 1;
        s.origin.reset();
    });
    t.store.finish();
}

} // namespace
