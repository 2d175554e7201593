#include "FakeVimEditor.h"

#include "features/cursor/CursorVimCmdlineFeature.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::vim;
using namespace tw::cursorvimcmdline;
using tw::testing::FakeVimEditor;

namespace {

const std::vector<Flag> kGlobal{Flag::global};

// A preview's matches, all kept.
MatchWindow kept(std::vector<ClosedRange> matches) {
    const auto count = static_cast<std::int64_t>(matches.size());
    return MatchWindow{std::move(matches), 0, count, 0};
}

std::shared_ptr<const tw::ChunkedText> written(std::u16string_view text) {
    return std::make_shared<const tw::ChunkedText>(tw::ChunkedText::fromUtf16(text));
}

// A store over an editor in memory. The helpers send and receive the usual steps of a command and
// expect the state those steps leave; the tests say what each step carries.
struct CmdlineStore {
    CmdlineStore(std::u16string text, TextRange selection, double scroll,
                 std::int32_t limit = VimRegex::kMatchTimeLimit)
        : editor(std::move(text), selection, scroll), deps{&editor, limit},
          store(State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }) {}

    // ":" was typed: the editor's selection and scroll position are taken.
    Origin begin() {
        const Origin origin{editor.currentSelection(), editor.currentScroll()};
        store.send(act::Begin{}, [](State &s) {
            s = State{.cmdline = s.cmdline, .parse = s.parse + 1, .previewNumber = s.previewNumber + 1};
            s.takingOrigin = true;
        });
        store.receive(upd::OriginTaken{origin}, [&](State &s) {
            s.origin = origin;
            s.takingOrigin = false;
        });
        return origin;
    }
    void type(const std::string &text) {
        store.send(act::Cmdline{text}, [&](State &s) {
            s.cmdline = text;
            ++s.parse;
        });
    }
    // What the text reads to; a new preview starts (or, without a range, the old one goes).
    void receiveParsed(const upd::Parsed &parsed) {
        store.receive(parsed, [&](State &s) {
            s.range = parsed.range;
            s.pattern = parsed.pattern.value_or(s.pattern);
            s.replacement = parsed.replacement.value_or(s.replacement);
            s.flags = parsed.flags.value_or(s.flags);
            ++s.previewNumber;
            if (!parsed.range) {
                s.matches = MatchWindow{};
                s.preview.clear();
                s.error.clear();
            }
        });
    }
    void receivePreviewed(const upd::Previewed &previewed) {
        store.receive(previewed, [&](State &s) {
            s.matches = previewed.matches;
            s.preview = previewed.text;
            s.error = previewed.error;
            s.moved = s.moved || !previewed.matches.matches.empty();
        });
    }
    // Return: later results of the typing are dropped and the origin goes with the apply.
    void make() {
        store.send(act::Make{}, [](State &s) {
            ++s.parse;
            ++s.previewNumber;
            s.origin.reset();
            s.moved = false;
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

TEST(CursorVimCmdlineFeature, PreviewSelectsFirstMatchAndMakeWritesOnceThenRestores) {
    CmdlineStore t(u"foo\nbar foo\nfoo", {4, 4}, 42);
    const auto origin = t.begin();
    t.type("s/foo/X/");
    // No address: from the caret to the end of its line.
    t.receiveParsed({2, TextRange{4, 11}, "foo", "X", std::vector<Flag>{}});
    t.receivePreviewed({2, kept({{8, 11}}), "foo", ""});
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{8, 11}));

    t.make();
    t.store.receive(upd::Applied{written(u"foo\nbar X\nfoo"), origin, true, 15});
    t.settle();
    EXPECT_EQ(t.editor.currentText(), u"foo\nbar X\nfoo");
    EXPECT_EQ(t.editor.writes(), 1);
    // The text is written with the caret back where it was, not the preview's match selected.
    EXPECT_EQ(t.editor.selectionAtLastWrite(), (TextRange{4, 4}));
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 4}));
    EXPECT_EQ(t.editor.currentScroll(), 42);

    // The command line closes after Make: everything but the text goes, nothing more is written.
    t.store.send(act::Reset{}, [](State &s) {
        s = State{.cmdline = s.cmdline, .parse = s.parse + 1, .previewNumber = s.previewNumber + 1};
    });
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 1);
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 4}));
}

TEST(CursorVimCmdlineFeature, EscapePutsBackWhatThePreviewMoved) {
    CmdlineStore t(u"foo\nbar foo\nfoo", {4, 4}, 42);
    t.begin();
    t.type("%s/bar/Y/g");
    t.receiveParsed({2, TextRange{0, 15}, "bar", "Y", kGlobal});
    t.receivePreviewed({2, kept({{4, 7}}), "bar", ""});
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 7}));
    t.editor.setScrollPosition(7); // the editor scrolled to show the match

    t.store.send(act::Reset{}, [](State &s) {
        s = State{.cmdline = s.cmdline, .parse = s.parse + 1, .previewNumber = s.previewNumber + 1};
    });
    t.store.finish();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{4, 4}));
    EXPECT_EQ(t.editor.currentScroll(), 42);
    EXPECT_EQ(t.editor.writes(), 0);
}

TEST(CursorVimCmdlineFeature, MakeAppliesTheFinalTextNotAnOlderParse) {
    CmdlineStore t(u"aaa", {0, 0}, 0);
    const auto origin = t.begin();
    t.type("%s/a/b/g");
    t.receiveParsed({2, TextRange{0, 3}, "a", "b", kGlobal});
    t.receivePreviewed({2, kept({{0, 1}, {1, 2}, {2, 3}}), "a", ""});
    // Return right after the last keystroke, before its parse is back.
    t.type("%s/a/c/");
    t.make();
    t.store.receive(upd::Applied{written(u"caa"), origin, true, 3});
    t.store.finish();
    EXPECT_EQ(t.editor.currentText(), u"caa");
    EXPECT_EQ(t.editor.writes(), 1);
}

TEST(CursorVimCmdlineFeature, ANewCommandDoesNotApplyAnEarlierOne) {
    CmdlineStore t(u"aaa", {0, 0}, 0);
    t.begin();
    t.type("%s/a/b/g");
    t.receiveParsed({2, TextRange{0, 3}, "a", "b", kGlobal});
    t.receivePreviewed({2, kept({{0, 1}, {1, 2}, {2, 3}}), "a", ""});
    // Closed with the command shortcut (no reset), opened again with ":" and Return at once.
    t.store.send(act::End{}, [](State &s) {
        s.origin.reset();
        s.moved = false;
    });
    t.settle();
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{0, 0}));
    const auto origin = t.begin();
    t.type("%");
    t.make();
    t.store.receive(upd::Applied{nullptr, origin, false, 3});
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 0);
}

TEST(CursorVimCmdlineFeature, RangeOutsideTheTextPreviewsAndAppliesNothing) {
    CmdlineStore t(u"a\na", {0, 0}, 0);
    const auto origin = t.begin();
    t.type("%s/a/b/g");
    t.receiveParsed({2, TextRange{0, 3}, "a", "b", kGlobal});
    t.receivePreviewed({2, kept({{0, 1}, {2, 3}}), "a", ""});
    t.type("5s/a/b/g");
    t.receiveParsed({3, std::nullopt, "a", "b", kGlobal});
    t.make();
    t.store.receive(upd::Applied{nullptr, origin, true, 3});
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 0);
    EXPECT_EQ(t.editor.currentSelection(), (TextRange{0, 0})); // the preview's selection is undone
}

TEST(CursorVimCmdlineFeature, SameTextIsNeverWritten) {
    CmdlineStore t(u"aa", {0, 0}, 0);
    const auto origin = t.begin();
    t.type("%s/a/a/g");
    t.make();
    t.store.receive(upd::Applied{nullptr, origin, false, 2});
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
    t.receiveParsed({1, TextRange{0, 3}, "a", "b", kGlobal});
    t.receivePreviewed({1, kept({{0, 1}, {1, 2}, {2, 3}}), "a", ""});
    t.type("%s/x");
    // Only the pattern is new: the replacement and flags of the longer line stay.
    t.receiveParsed({2, TextRange{0, 3}, "x", std::nullopt, std::nullopt});
    EXPECT_EQ(t.store.state().replacement, "b");
    EXPECT_EQ(t.store.state().flags, kGlobal);
    t.receivePreviewed({2, kept({}), "", ""});
    t.store.send(upd::Parsed{1, TextRange{0, 1}, "a", "z", std::nullopt});
    t.store.send(upd::Previewed{1, kept({{0, 1}}), "a", ""});
    t.store.finish();
}

TEST(CursorVimCmdlineFeature, RunawayPatternMatchesNothingAndChangesNothing) {
    std::u16string text(5000, u'a');
    text += u"b";
    CmdlineStore t(text, {0, 0}, 0, 20);
    const auto origin = t.begin();
    t.type("%s/(a+)+$/x/g");
    t.receiveParsed({2, TextRange{0, 5001}, "(a+)+$", "x", kGlobal});
    // The status row says why nothing is found.
    t.receivePreviewed({2, {}, "", "the pattern took too long on this text and was stopped"});
    t.make();
    t.store.receive(upd::Applied{nullptr, origin, false, 5001});
    t.store.finish();
    EXPECT_EQ(t.editor.writes(), 0);
}

TEST(CursorVimCmdlineFeature, ALongFirstMatchIsPreviewedByItsStart) {
    CmdlineStore t(std::u16string(300, u'a'), {0, 0}, 0);
    t.begin();
    t.type("%s/a+/b/");
    t.receiveParsed({2, TextRange{0, 300}, "a+", "b", std::vector<Flag>{}});
    t.receivePreviewed({2, kept({{0, 300}}), std::string(200, 'a') + "\u2026", ""});
    t.store.finish();
}

TEST(CursorVimCmdlineFeature, WithoutAnEditorNothingHappens) {
    CmdlineStore t(u"aaa", {0, 0}, 0);
    t.editor.setPresent(false);
    t.store.send(act::Begin{}, [](State &s) {
        s.parse = s.previewNumber = 1;
        s.takingOrigin = true;
    });
    t.store.receive(upd::OriginTaken{Origin{}}, [](State &s) {
        s.origin = Origin{};
        s.takingOrigin = false;
    });
    t.type("%s/a/b/g");
    t.make();
    t.store.finish();
}

} // namespace
