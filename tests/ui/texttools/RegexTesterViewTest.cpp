/*
 * Checks the regex tester view end to end: a fixture builds a real store whose reducer runs the
 * regex tester logic, wires it to the view, and each test drives the view with simulated keys,
 * drops or direct edits before reading back the count label, error marks and highlighted spans.
 * Most steps follow the same order: act on a widget, then wait for the store to go idle so
 * matching effects have landed, then inspect the view. Matching runs against the whole target
 * text; spans are offsets into the result view's shown text; and with many matches only the lines
 * on screen are highlighted.
 */
#include "ui/texttools/RegexTesterView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "testing/TestStore.h"
#include "ui/DropTesting.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace rt = regextester;
using Span = rt::Span;

// Members are initialised in declaration order, so the application comes first, then the analytics
// the deps point at, then the store that reads the deps, and the view last because it needs both
// the store and the work runner.
class RegexTesterViewTest : public ::testing::Test {
protected:
    // Types `pattern` over the whole field, as the user would.
    void typePattern(const QString &pattern) {
        // Selecting all and deleting first makes the typed keys replace the old pattern rather
        // than insert into it.
        view.patternField()->selectAll();
        QTest::keyClick(view.patternField(), Qt::Key_Backspace);
        QTest::keyClicks(view.patternField(), pattern);
        // Waiting for idle lets the reducer's matching finish before the caller inspects the view.
        ASSERT_TRUE(testing::idle(store));
    }

    // The result's text under each highlighted stretch.
    QStringList highlightedTexts() {
        QStringList out;
        // Span offsets index the result view's shown text, so the substrings are cut from that
        // text and not from the store's.
        const QString text = view.resultView()->shownText();
        for (const auto &span : view.highlightedSpans())
            out << text.mid(span.start, span.length);
        return out;
    }

    // Before the view: widgets need the application.
    bool app = (testing::qtApp(), true);
    testing::Journal journal;
    testing::FakeAnalytics analytics{journal};
    // Kept as a member because the reducer lambda reads it on every action, so a test can shorten
    // the match time limit after construction and before the first search.
    rt::Deps deps{rt::kMatchTimeLimit, &analytics};
    testing::TestStore<rt::State, rt::Action> store{
        rt::State{}, [this](rt::State &s, const rt::Action &a) { return rt::reduce(s, a, deps); }};
    testing::TestViewWork work;
    RegexTesterView view{store.store(), work.work()};
};

TEST_F(RegexTesterViewTest, FirstShowingHighlightsTheInitialMatchesAgainstTheWholeText) {
    view.resize(520, 420);
    // Nothing is matched before the first show, so the label starts at zero.
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
    view.show();
    ASSERT_TRUE(testing::idle(store));
    EXPECT_EQ(journal.entries(),
              std::vector<std::string>{"log screen_view screen_name=show.home.regexTester"});
    EXPECT_EQ(view.patternField()->text(), "^Line:|lines|characters$");
    EXPECT_EQ(view.targetEditor()->toPlainText(), "Line: 124 Col: 123\n34 lines\n23 characters");
    EXPECT_EQ(view.countLabel()->text(), "3 match(es)");
    // Worked offsets: "Line:" starts at 0; "Line: 124 Col: 123" is 18 characters plus a newline,
    // so "34 lines" starts at 19 and its "lines" at 22; the second newline is at 27, "23 " runs 28
    // to 30 and "characters" starts at 31 with length 10, matched by "$" at the very end of the
    // text.
    EXPECT_EQ(view.highlightedSpans(), (std::vector<Span>{{0, 5}, {22, 5}, {31, 10}}));
    EXPECT_FALSE(view.patternFrame()->error());
    testing::screenshot(&view, "regex_tester");
}

TEST_F(RegexTesterViewTest, ABadPatternIsMarkedUntilItCompilesAgain) {
    view.show();
    ASSERT_TRUE(testing::idle(store));
    // An unclosed group does not compile, so the state and the frame are both marked as an error
    // and no spans remain.
    typePattern("(");
    EXPECT_TRUE(store.state().isRegexError);
    EXPECT_TRUE(view.patternFrame()->error());
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
    EXPECT_TRUE(view.highlightedSpans().empty());
    testing::screenshot(&view, "regex_tester_bad_pattern");

    // Deleting the lone character leaves an empty pattern, which clears the error mark.
    QTest::keyClick(view.patternField(), Qt::Key_Backspace);
    ASSERT_TRUE(testing::idle(store));
    EXPECT_FALSE(view.patternFrame()->error());
    // A pattern that compiles but matches nothing is not an error: only the count drops to zero.
    typePattern("nothing like it");
    EXPECT_FALSE(view.patternFrame()->error());
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
}

TEST_F(RegexTesterViewTest, ASearchThatEndsEarlyIsMarkedAndSaysWhyInTheStatusRow) {
    // A 20 ms limit combined with nested quantifiers over 40 "a"s and a trailing "!" makes the
    // anchored search backtrack far past the limit, so it is stopped.
    deps.matchTimeLimit = std::chrono::milliseconds(20);
    view.show();
    EXPECT_FALSE(view.errorLabel()->isVisible());
    view.targetEditor()->replace(0, view.targetEditor()->size(), QString(40, 'a') + "!");
    typePattern("(a+)+$");
    EXPECT_TRUE(view.patternFrame()->error());
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
    EXPECT_TRUE(view.errorLabel()->isVisible());
    EXPECT_EQ(testing::shownText(view.errorLabel()), "The search took too long and was stopped");
    EXPECT_TRUE(view.highlightedSpans().empty());
    testing::screenshot(&view, "regex_tester_timed_out");

    // A plain pattern clears both the label and the frame; it matches each of the 40 "a"s.
    typePattern("a");
    EXPECT_FALSE(view.errorLabel()->isVisible());
    EXPECT_FALSE(view.patternFrame()->error());
    EXPECT_EQ(view.countLabel()->text(), "40 match(es)");
}

TEST_F(RegexTesterViewTest, TypedTextIsSentWholeAndMatchesAfterEmojiAreHighlightedExactly) {
    view.show();
    typePattern("ab|c\\b");
    view.targetEditor()->replace(0, view.targetEditor()->size(),
                                 QString::fromUtf8("\U0001F600 x\U0001F600ab"));
    view.targetEditor()->setFocus();
    view.targetEditor()->setSelection(view.targetEditor()->size(), view.targetEditor()->size());
    // Keys go through the editor at its end so the text arrives via the typed-edit path rather
    // than a direct replace.
    QTest::keyClicks(view.targetEditor(), " c");
    ASSERT_TRUE(testing::idle(store));
    // The store keeps the text as UTF-8 bytes, while spans are in UTF-16 units of the shown text.
    EXPECT_EQ(store.state().text, "\U0001F600 x\U0001F600ab c");
    EXPECT_EQ(view.countLabel()->text(), "2 match(es)");
    // "c\b" still matches at the end because a word boundary holds there.
    EXPECT_EQ(view.highlightedSpans(), (std::vector<Span>{{6, 2}, {9, 1}})); // the last at the very end
    EXPECT_EQ(highlightedTexts(), (QStringList{"ab", "c"}));
    testing::screenshot(&view, "regex_tester_emoji");
}

TEST_F(RegexTesterViewTest, DroppedTextIsTestedAsTypedTextAndAFileIsRefused) {
    view.resize(520, 420);
    view.show();
    ASSERT_TRUE(testing::idle(store));
    const auto copyOrMove = Qt::CopyAction | Qt::MoveAction;
    // A file, as a file manager offers it (with its path as text too): neither input takes it.
    auto file = testing::fileDrag("file:///home/u/notes.txt\r\n");
    file->setText("/home/u/notes.txt");
    EXPECT_FALSE(testing::dragAndDrop(view.patternField(), *file, copyOrMove, Qt::ShiftModifier).dropped);
    EXPECT_FALSE(
        testing::dragAndDrop(view.targetEditor()->viewport(), *file, copyOrMove, Qt::ShiftModifier).dropped);
    ASSERT_TRUE(testing::idle(store));
    // Both store values stay at their defaults, showing that the refused drops sent nothing.
    EXPECT_EQ(store.state().regex, "^Line:|lines|characters$");
    EXPECT_EQ(store.state().text.str(), "Line: 124 Col: 123\n34 lines\n23 characters");

    // The field is emptied so the dropped pattern becomes the whole regex.
    view.patternField()->clear();
    const auto pattern = testing::dragAndDrop(view.patternField(), *testing::textDrag("\\d+"), copyOrMove);
    EXPECT_TRUE(pattern.dropped);
    const auto text = testing::dragAndDrop(view.targetEditor()->viewport(), *testing::textDrag("7 and "),
                                           copyOrMove, Qt::ShiftModifier);
    EXPECT_TRUE(text.dropped);
    EXPECT_EQ(text.action, Qt::MoveAction);
    ASSERT_TRUE(testing::idle(store));
    EXPECT_EQ(store.state().regex, "\\d+");
    // The dropped text lands before the existing text.
    EXPECT_EQ(store.state().text.str(), "7 and Line: 124 Col: 123\n34 lines\n23 characters");
    // Worked count: 7, 124, 123, 34 and 23 are the five digit runs.
    EXPECT_EQ(view.countLabel()->text(), "5 match(es)");
}

TEST_F(RegexTesterViewTest, ThousandsOfMatchesArePaintedWhereTheyAreOnScreen) {
    view.resize(520, 420);
    view.show();
    QString text;
    for (int i = 0; i < 8500; ++i)
        text += "xy zw\n"; // 51 kB, four matches a line
    view.targetEditor()->replace(0, view.targetEditor()->size(), text);
    typePattern("[a-z]");
    EXPECT_EQ(view.countLabel()->text(), "34000 match(es)");
    QCoreApplication::processEvents();

    // Only the lines on screen are looked at.
    const auto top = view.highlightedSpans();
    ASSERT_FALSE(top.empty());
    // With far fewer than 34,000 spans, only the visible lines were highlighted.
    EXPECT_LT(top.size(), 400u);
    EXPECT_EQ(top.front(), (Span{0, 1}));
    // In "xy zw", position 2 is the blank, so the third match is "z" at 3.
    EXPECT_EQ(top[2], (Span{3, 1}));

    // Painted in the accent colour on the match, not on the blank beside it.
    TextDisplay *result = view.resultView();
    const QImage image = result->viewport()->grab().toImage();
    // Samples midway between a character's left edge and the next one's, one pixel below the line
    // top, scaled by the device pixel ratio so the point is right on high-DPI grabs.
    const auto colourAt = [&](int position) {
        const QRect a = result->cursorRect(position), b = result->cursorRect(position + 1);
        const qreal ratio = image.devicePixelRatio();
        // just inside the top of the line, above the letters
        return image.pixelColor(int((a.left() + b.left()) / 2 * ratio), int((a.top() + 1) * ratio));
    };
    EXPECT_EQ(colourAt(0), Theme::accent());
    EXPECT_NE(colourAt(2), Theme::accent());

    result->verticalScrollBar()->setValue(result->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const auto bottom = view.highlightedSpans();
    ASSERT_FALSE(bottom.empty());
    // The last match is the "w" before the final newline, two from the end.
    EXPECT_EQ(bottom.back(), (Span{static_cast<int>(text.size()) - 2, 1}));

    // Typing at the end keeps the end of the result in view, with the new match.
    view.targetEditor()->setSelection(view.targetEditor()->size(), view.targetEditor()->size());
    QTest::keyClicks(view.targetEditor(), "q");
    ASSERT_TRUE(testing::idle(store));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.countLabel()->text(), "34001 match(es)");
    // The typed "q" comes after the last newline at offset text.size(), and it is highlighted
    // without any scroll by the test.
    EXPECT_EQ(view.highlightedSpans().back(), (Span{static_cast<int>(text.size()), 1}));
    testing::screenshot(&view, "regex_tester_many_matches");
}

} // namespace
} // namespace tw::ui
