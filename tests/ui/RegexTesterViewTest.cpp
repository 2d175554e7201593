/*
 * Drives the regex tester view through a test store that runs the real reducer. Typing into the
 * pattern field or the target editor sends actions, and once the store has worked through them the
 * tests read the count label, the highlighted spans and the pattern frame's error mark. The first
 * showing checks the initial pattern and text, the logged screen view and the spans they give.
 * Later tests cover a pattern that does not compile, a search cut off by the match time limit, and
 * spans counted in UTF-16 units after characters that take two.
 */
#include "ui/RegexTesterView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "testing/TestStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace rt = regextester;
using Span = rt::Span;

class RegexTesterViewTest : public ::testing::Test {
protected:
    RegexTesterViewTest() { testing::qtApp(); }

    // Types `pattern` over the whole field, as the user would.
    void typePattern(const QString &pattern) {
        view.patternField()->selectAll();
        // Select-all then Backspace empties the field, so keyClicks types the new pattern one
        // character at a time from an empty start.
        QTest::keyClick(view.patternField(), Qt::Key_Backspace);
        QTest::keyClicks(view.patternField(), pattern);
        store.skipReceivedActions();
    }

    // The result's text under each highlighted stretch.
    QStringList highlightedTexts() {
        QStringList out;
        const QString text = view.resultView()->toPlainText();
        for (const auto &span : view.highlightedSpans())
            out << text.mid(span.start, span.length);
        return out;
    }

    testing::Journal journal;
    testing::FakeAnalytics analytics{journal};
    rt::Deps deps;
    testing::TestStore<rt::State, rt::Action> store{
        rt::State{}, [this](rt::State &s, const rt::Action &a) { return rt::reduce(s, a, deps); }};
    // Declared last because members are built in declaration order and destroyed in reverse, so
    // the store and analytics the view is given exist before it and outlive it.
    RegexTesterView view{store.store(), &analytics};
};

TEST_F(RegexTesterViewTest, FirstShowingHighlightsTheInitialMatchesAgainstTheWholeText) {
    view.resize(520, 420);
    // The count reads zero until the view is shown.
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
    view.show();
    store.skipReceivedActions();
    EXPECT_EQ(journal.entries(),
              std::vector<std::string>{"log screen_view screen_name=show.home.regexTester"});
    EXPECT_EQ(view.patternField()->text(), "^Line:|lines|characters$");
    EXPECT_EQ(view.targetEditor()->toPlainText(), "Line: 124 Col: 123\n34 lines\n23 characters");
    EXPECT_EQ(view.countLabel()->text(), "3 match(es)");
    // Worked out on the initial text: "Line:" at 0; "lines" at 22, after the 19 units of the first
    // line and "34 "; "characters" at 31, its 10 letters reaching the end of the text.
    EXPECT_EQ(view.highlightedSpans(), (std::vector<Span>{{0, 5}, {22, 5}, {31, 10}}));
    EXPECT_FALSE(view.patternFrame()->error());
    testing::screenshot(&view, "regex_tester");
}

TEST_F(RegexTesterViewTest, ABadPatternIsMarkedUntilItCompilesAgain) {
    view.show();
    store.skipReceivedActions();
    // An unclosed group does not compile.
    typePattern("(");
    EXPECT_TRUE(store.state().isRegexError);
    EXPECT_TRUE(view.patternFrame()->error());
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
    EXPECT_TRUE(view.highlightedSpans().empty());
    testing::screenshot(&view, "regex_tester_bad_pattern");

    QTest::keyClick(view.patternField(), Qt::Key_Backspace);
    store.skipReceivedActions();
    EXPECT_FALSE(view.patternFrame()->error());
    // A pattern that compiles but matches nothing also counts zero, yet unlike "(" it is not
    // marked.
    typePattern("nothing like it");
    EXPECT_FALSE(view.patternFrame()->error());
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
}

TEST_F(RegexTesterViewTest, ASearchThatRunsOutOfTimeIsMarkedLikeABadPattern) {
    deps.matchTimeLimit = std::chrono::milliseconds(20);
    view.show();
    view.targetEditor()->setPlainText(QString(40, 'a') + "!");
    // The nested quantifiers, run against forty a's and a trailing "!", backtrack long enough for
    // the 20 ms limit set above to cut the search off.
    typePattern("(a+)+$");
    EXPECT_TRUE(view.patternFrame()->error());
    EXPECT_EQ(view.countLabel()->text(), "0 match(es)");
}

TEST_F(RegexTesterViewTest, TypedTextIsSentWholeAndMatchesAfterEmojiAreHighlightedExactly) {
    view.show();
    typePattern("ab|c\\b");
    view.targetEditor()->setPlainText(QString::fromUtf8("\U0001F600 x\U0001F600ab"));
    view.targetEditor()->setFocus();
    view.targetEditor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.targetEditor(), " c");
    store.skipReceivedActions();
    EXPECT_EQ(store.state().text, "\U0001F600 x\U0001F600ab c");
    EXPECT_EQ(view.countLabel()->text(), "2 match(es)");
    // Each escape here is one code point above U+FFFF, so it takes two UTF-16 units, at 0-1 and
    // 4-5. That puts "ab" at 6 and, after the space at 8, "c" at 9.
    EXPECT_EQ(view.highlightedSpans(), (std::vector<Span>{{6, 2}, {9, 1}})); // the last at the very end
    EXPECT_EQ(highlightedTexts(), (QStringList{"ab", "c"}));
    testing::screenshot(&view, "regex_tester_emoji");
}

} // namespace
} // namespace tw::ui
