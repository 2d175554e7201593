/*
 * Tests the completion panel: where its box goes, how a suggestion is cut and coloured, the row of
 * numbered markers with its hint and error, and the completion shortcuts. Most tests fill a
 * cursor::State with withSuggestions and hand it to a RecordingStore. They either render one part
 * directly or place a whole CursorCompletionView in an overlay, then compare the recorded actions
 * and the laid-out geometry. The code-block tests check the block against wholeLayoutShows, which
 * lays out the entire text in a QTextDocument the same way. Colouring is injected as a Highlight
 * function, so tests can record its calls or replace it.
 */
#include "ui/cursor/CursorCompletionView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "features/shared/ShortcutName.h"
#include "platform_qt/Highlighter.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tw::ui {
namespace {

using cursorcompletion::Completion;
using cursorcompletion::ServerState;
using Recording = testing::RecordingStore<cursor::State, cursor::Action>;

// A completion with only its text and a fixed uuid, which is enough for display and selection.
Completion item(std::string text) {
    Completion c;
    c.text = std::move(text);
    c.uuid = "u";
    return c;
}

// Builds the suggestions in order, with the selected index defaulting to 0 and the caret at
// 300,400, which the offset and area tests expect.
cursor::State withSuggestions(std::vector<std::string> texts, int selected = 0) {
    cursor::State s;
    for (auto &t : texts)
        s.completion.completions.push_back(item(std::move(t)));
    s.completion.selected = selected;
    s.position = {300, 400};
    return s;
}

cursor::Action completion(cursorcompletion::Action a) {
    return cursor::Action(std::move(a));
}

TEST(CursorCompletionViewOffsetModifier, AtTheCaretOrBesideTheEditorsList) {
    struct Row {
        std::string name;
        ax::Rect list;
        bool suggestions;
        ax::Size box;
        double screenWidth;
        ax::Point at;
    };
    // With the list closed, or with no suggestions, the box goes at the caret: 300,400 gives
    // 300,399. Otherwise it sits beside the list with a gap of 2. For a list starting at 500 it
    // goes left at 500−300−2 = 198, and for one starting at 300 at 300−300−2 = −2. When the left
    // side would go below 0, it goes right at 100+200+2 = 302.
    const std::vector<Row> rows{
        {"list closed", {}, true, {300, 100}, 1440, {300, 399}},
        {"no suggestions", {500, 200, 200, 150}, false, {300, 100}, 1440, {300, 399}},
        {"left of the list", {500, 200, 200, 150}, true, {300, 100}, 1440, {198, 200}},
        {"left, exactly fitting", {300, 200, 200, 150}, true, {300, 100}, 1440, {-2, 200}},
        {"right of the list", {100, 200, 200, 150}, true, {300, 100}, 1440, {302, 200}},
        {"below the list", {100, 200, 400, 150}, true, {300, 100}, 600, {100, 350}},
        {"above the list", {100, 700, 400, 150}, true, {300, 100}, 600, {100, 570}},
    };
    // When neither side fits the 600-wide screen, the box goes under the list at x 100 and y
    // 200+150 = 350. It goes above the list, at y 570, when the list ends at 850 and a 100-tall
    // box below it would pass the 900-high screen.
    for (const auto &row : rows) {
        cursor::State s =
            withSuggestions(row.suggestions ? std::vector<std::string>{"a"} : std::vector<std::string>{});
        s.completion.sysRect = row.list;
        // A single screen, as wide as the row says and 900 high.
        const ax::ScreenLayout screen{{ax::Rect{0, 0, row.screenWidth, 900}}, 0};
        EXPECT_EQ(CursorCompletionViewOffsetModifier::offset(s, row.box, screen), row.at) << row.name;
    }
}

TEST(CursorCompletionCodeBlockView, ShowsTheSelectedSuggestionWithoutItsCommonIndentation) {
    struct Row {
        std::string text;
        std::string shown;
    };
    // Common leading spaces are removed from every line, and a tab is no space, so "\ta" stops any
    // removal. Lines of only spaces don't set the indentation but lose up to it: under an
    // indentation of 4, "      " becomes "  " while " " stays. When every line is blank, nothing
    // is removed.
    const std::vector<Row> rows{
        {"    a\n        b\n    c", "a\n    b\nc"},
        {"  a\n\n    b", "a\n\n  b"},
        {"\ta\n  b", "\ta\n  b"}, // a tab is no space
        {"  \n \n", "  \n \n"},   // spaces and newlines only
        {"    a\n \n      ", "a\n \n  "},
        {"    é\n      ü", "é\n  ü"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(suggestionDisplayText(withSuggestions({row.text}).completion), row.shown) << row.text;
    }
    // A selection of −1, or one past the only suggestion, shows nothing.
    EXPECT_EQ(suggestionDisplayText(withSuggestions({}, -1).completion), "");
    EXPECT_EQ(suggestionDisplayText(withSuggestions({"a"}, 1).completion), "");

    // Objective-C and Objective-C++ map to "objc" in any case; other names pass through unchanged,
    // case included.
    EXPECT_EQ(highlightLanguage("objective-c"), "objc");
    EXPECT_EQ(highlightLanguage("Objective-CPP"), "objc");
    EXPECT_EQ(highlightLanguage("Swift"), "Swift");
    EXPECT_EQ(highlightLanguage("plaintext"), "plaintext");
}

TEST(CursorCompletionCodeBlockView, ColoursInTheThemeOfTheAppearance) {
    testing::qtApp();
    testing::Journal journal;
    cursor::State s = withSuggestions({"  let x = 1"});
    s.completion.language = "objective-c";
    s.completion.fontSize = 15;
    std::vector<std::string> calls;
    // Records each call as code|language|theme|size and colours only for the light theme, so the
    // dark render falls back to plain text.
    Highlight record = [&](const QString &code, const QString &language, const QString &theme,
                           int size) -> std::optional<QString> {
        calls.push_back((code + "|" + language + "|" + theme + "|" + QString::number(size)).toStdString());
        return theme == "xcode" ? std::optional<QString>("<b>coloured</b>") : std::nullopt;
    };
    CursorCompletionCodeBlockView view(record);
    QPalette light = view.palette();
    light.setColor(QPalette::Window, Qt::white);
    // isDark judges by the palette's Window colour: white gives the "xcode" theme and 30,30,30
    // gives "atom-one-dark", as the recorded calls show.
    view.render(s, CursorCompletionCodeBlockView::isDark(light));
    EXPECT_TRUE(view.highlighted());
    EXPECT_EQ(view.shownText(), "coloured");

    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    view.render(s, CursorCompletionCodeBlockView::isDark(dark));
    EXPECT_FALSE(view.highlighted());
    // The fallback shows the display text, and the calls receive "let x = 1" rather than "  let x
    // = 1", so the indentation is removed before colouring.
    EXPECT_EQ(view.shownText(), "let x = 1");
    EXPECT_EQ(calls,
              (std::vector<std::string>{"let x = 1|objc|xcode|15", "let x = 1|objc|atom-one-dark|15"}));
}

TEST(CursorCompletionCodeBlockView, TheSharedHighlighterColoursWithoutItsOwnBackground) {
    testing::qtApp();
    if (!Highlighter::shared().available())
        GTEST_SKIP() << "highlight.js is not installed";
    // The shared highlighter's HTML must colour its spans, leave the background to the panel and
    // keep white space as written.
    auto html = highlightWith(Highlighter::shared())("let url = \"a\"", "swift", "atom-one-dark", 12);
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->contains("color:")) << html->toStdString();
    EXPECT_FALSE(html->contains("background-color")) << html->toStdString();
    EXPECT_TRUE(html->contains("white-space:pre-wrap")) << html->toStdString();
}

// The status row laid out at `width`, as the panel lays it out.
void layOut(CursorCompletionStatusView &row, int width) {
    // Takes the height the layout needs at that width, then activates it so the children get their
    // geometry before items are read.
    row.resize(width, row.layout()->totalHeightForWidth(width));
    row.layout()->activate();
}

// The code block laid out as the panel lays it out: `width` across, at most `height` tall.
void layOut(CursorCompletionCodeBlockView &block, const cursor::State &s, int width, int height) {
    // render is given the width and height so the block lays out only as much as can fit. The
    // block then takes the smaller of that height and what its content needs.
    block.render(s, false, width, height);
    block.resize(width, std::min(height, block.layout()->totalHeightForWidth(width)));
    block.layout()->activate();
}

// What laying out the whole suggestion at once shows in a block `width` wide and `height` tall: all
// of it when it fits, else the rows above the mark's line; and whether that is all of it.
std::pair<QString, bool> wholeLayoutShows(const std::string &text, int fontSize, int width, int height) {
    // Uses the same fixed font, wrapping, zero margin and pre-wrap HTML that the block is checked
    // against, so both layouts break lines alike.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(fontSize);
    QTextDocument whole;
    QTextOption option = whole.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setDefaultTextOption(option);
    whole.setDocumentMargin(0);
    whole.setDefaultFont(font);
    whole.setHtml(QStringLiteral("<div style=\"white-space:pre-wrap;\">%1</div>")
                      .arg(QString::fromStdString(text).toHtmlEscaped()));
    const int padding = CursorCompletionCodeBlockView::kPadding;
    // The text gets the width less kPadding on each side, and the room gets the height less the
    // same.
    whole.setTextWidth(width - 2 * padding);
    const QString plain = whole.toPlainText();
    const int room = height - 2 * padding;
    // When everything fits, the whole text comes back with true, meaning the block must show no
    // mark.
    if (whole.size().height() <= room)
        return {plain, true};
    // Otherwise one line's spacing is kept free for the mark, and the text ends before the first
    // row whose bottom, rounded up, passes that limit.
    const double limit = room - QFontMetrics(font).lineSpacing();
    for (QTextBlock block = whole.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine row = layout->lineAt(i);
            if (std::ceil(layout->position().y() + row.y() + row.height()) > limit) {
                // The block's position plus the row's start gives the row's first character in the
                // plain text, so left() keeps everything above that row.
                QString shown = plain.left(block.position() + row.textStart());
                // When the cut row begins a paragraph, the previous paragraph's newline would
                // trail; it is dropped.
                if (shown.endsWith('\n'))
                    shown.chop(1);
                return {shown, false};
            }
        }
    }
    return {plain, false};
}

// The block lays out only the front of a suggestion, as much as could fit: it shows what laying out
// the whole suggestion would, for short and long lines, many lines, wide characters and tabs.
TEST(CursorCompletionCodeBlockView, ShowsWhatLayingOutTheWholeSuggestionWouldShow) {
    testing::qtApp();
    std::string manyLines, longWords;
    for (int i = 0; i < 300; ++i)
        manyLines += "    let value" + std::to_string(i) + " = compute(" + std::to_string(i) + ")\n";
    for (int i = 0; i < 400; ++i)
        longWords += "word" + std::to_string(i) + (i % 7 ? " " : "\n");
    // The texts cover short lines, one unbroken long line, many indented lines, wrapped words,
    // tabs, and a long line followed by a short one.
    const std::vector<std::string> texts{
        "let a = 1\nlet b = 2",
        std::string(5000, 'x'),
        manyLines,
        longWords,
        "\t\tif x {\n\t\t\treturn \"" + std::string(300, 'y') + "\"\n\t\t}",
        std::string(1500, 'a') + "\n" + std::string(10, 'b'),
    };
    std::string wide;
    for (int i = 0; i < 900; ++i)
        wide += "\xe6\xbc\xa2"; // a CJK character, two columns wide in most fonts
    std::vector<std::string> all = texts;
    all.push_back(wide + "\n" + wide);
    for (const auto &text : all) {
        // Each of the 7 texts is laid out at 3 heights and 3 font sizes in a 400-wide block: 63
        // layouts.
        for (int height : {60, 200, 700}) {
            for (int fontSize : {9, 12, 20}) {
                SCOPED_TRACE(text.substr(0, 30) + " at height " + std::to_string(height) + ", font " +
                             std::to_string(fontSize));
                cursor::State s = withSuggestions({text});
                s.completion.fontSize = fontSize;
                // An empty Highlight, so the block shows uncoloured text.
                CursorCompletionCodeBlockView block({});
                layOut(block, s, 400, height);
                const auto [expected, whole] =
                    wholeLayoutShows(suggestionDisplayText(s.completion), fontSize, 400, height);
                EXPECT_EQ(block.shownText().toStdString(), expected.toStdString());
                // The mark shows exactly when the whole text does not fit.
                EXPECT_EQ(block.markText().isEmpty(), whole);
                EXPECT_LE(block.height(), height);
            }
        }
    }
}

// A suggestion of one 10 MB line, and one of 1,000,000 lines: the block colours and lays out only
// the front that fits, and the mark says how much more there is.
TEST(CursorCompletionCodeBlockView, AHugeSuggestionShowsItsFrontAndSaysHowMuchMore) {
    testing::qtApp();
    std::string lines;
    for (int i = 0; i < 1000000; ++i)
        lines += "    let l" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // Dropping the last newline leaves exactly 1,000,000 lines, the number the line check adds up
    // to.
    lines.pop_back();
    struct Row {
        std::string name;
        std::string text;
        QString markPattern;
    };
    const std::vector<Row> rows{
        {"a 10 MB line", "let s = \"" + std::string(10 << 20, 'x') + "\"",
         "^\u2026 ([\\d,]+) more characters$"},
        {"1,000,000 lines", std::move(lines), "^\u2026 ([\\d,]+) more lines$"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::size_t longestColoured = 0;
        // This Highlight records the longest code it is asked to colour and wraps it in pre-wrap
        // HTML. That way the test can check that only a front no longer than kMaxShownLength was
        // coloured.
        Highlight highlight = [&](const QString &code, const QString &, const QString &, int) {
            longestColoured = std::max(longestColoured, std::size_t(code.size()));
            return std::optional<QString>(
                QStringLiteral("<div style=\"white-space:pre-wrap;\">%1</div>").arg(code.toHtmlEscaped()));
        };
        cursor::State s = withSuggestions({row.text});
        CursorCompletionCodeBlockView block(highlight);
        layOut(block, s, 400, 880);
        EXPECT_TRUE(block.highlighted());
        EXPECT_LE(longestColoured, std::size_t(CursorCompletionCodeBlockView::kMaxShownLength));
        EXPECT_LE(block.height(), 880);
        // Between 800 and 880, so the block fills its room instead of stopping early.
        EXPECT_GT(block.height(), 800); // the room is used
        const QString shown = block.shownText();
        const std::string whole = suggestionDisplayText(s.completion);
        // rfind from position 0 returns 0 only when the shown text is a prefix of the whole.
        EXPECT_EQ(whole.rfind(shown.toStdString(), 0), 0u) << "the front of the suggestion";
        const auto match = QRegularExpression(row.markPattern).match(block.markText());
        ASSERT_TRUE(match.hasMatch()) << block.markText().toStdString();
        // Reads the count, which is written with the locale's digit grouping.
        const qulonglong more = QLocale().toULongLong(match.captured(1));
        // For the long line the mark counts characters not shown. For the lines it counts the
        // lines not shown, where the shown lines are the newlines plus one.
        if (row.name == "a 10 MB line")
            EXPECT_EQ(more + qulonglong(shown.size()), qulonglong(whole.size()));
        else
            EXPECT_EQ(more + qulonglong(shown.count('\n') + 1), 1000000u);
    }
}

// The box is never taller than the area available at the caret: what does not fit is cut with the
// mark, and the same suggestion shows whole where there is room.
TEST(CursorCompletionView, NeverTallerThanTheAreaAtTheCaret) {
    testing::qtApp();
    testing::Journal journal;
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += "line " + std::to_string(i) + "\n";
    cursor::State s = withSuggestions({forty});
    Recording store(s, journal);
    // An area 300 tall cuts the 40 lines with a mark; one 1000 tall holds them whole.
    for (int available : {300, 1000}) {
        SCOPED_TRACE(available);
        QWidget overlay;
        overlay.resize(1440, 1200);
        CompletionPanelServices services{nullptr, {}, {}};
        QPoint asked;
        // Records the point it is asked about, which must be the caret from the state.
        services.availableArea = [&](QPoint caret) {
            asked = caret;
            return QRect(0, 0, 1440, available);
        };
        auto *panel = new CursorCompletionView(store.store(), services, &overlay);
        overlay.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
        EXPECT_EQ(asked, QPoint(300, 400)); // the caret
        EXPECT_LE(panel->height(), available);
        EXPECT_EQ(panel->codeBlock()->markText().isEmpty(), available == 1000);
        if (available == 300) {
            EXPECT_GE(panel->height(), available - 30); // the room is used
            testing::screenshot(panel, "completion_panel_cut");
        }
    }
}

TEST(CursorCompletionStatusView, MarkersRunBackwardsAndAClickSelects) {
    testing::qtApp();
    testing::Journal journal;
    cursor::State s = withSuggestions({"a", "b", "c"}, 1);
    Recording store(s, journal);
    // Rendered and then laid out at kMaxWidth, so every item has a frame.
    CursorCompletionStatusView row(store.store(), {});
    row.render(s);
    layOut(row, CursorCompletionView::kMaxWidth);
    std::vector<int> numbers;
    std::vector<bool> highlighted;
    for (const auto &item : row.items()) {
        numbers.push_back(item.index + 1);
        highlighted.push_back(item.highlighted);
    }
    // Items run from the last suggestion down: three suggestions give numbers 3, 2, 1 from left to
    // right, and selection 1 is the middle one.
    EXPECT_EQ(numbers, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(highlighted, (std::vector<bool>{false, true, false}));
    // All three fit, so nothing is left out on either side.
    EXPECT_EQ(row.leftOut(), (std::pair<int, int>{0, 0}));
    EXPECT_FALSE(row.errorView()->isVisibleTo(&row));

    // The front item is index 2, so a click on its centre sends Selected{2}.
    QTest::mouseClick(row.markers(), Qt::LeftButton, {}, row.items().front().frame.center());
    EXPECT_EQ(store.actions(), std::vector<cursor::Action>{completion(cursorcompletion::upd::Selected{2})});

    s.completion.selected = -1; // nothing highlighted
    row.render(s);
    for (const auto &item : row.items())
        EXPECT_FALSE(item.highlighted);
}

TEST(CursorCompletionStatusView, AsManyMarkersAsFitWithTheSelectedOneAmongThem) {
    // 16 points a marker, 6 between, a mark 20 points wide.
    struct Row {
        std::string name;
        int count, selected, width;
        CursorCompletionStatusView::Window window;
    };
    // For example, 4 markers with 3 gaps take 4×16 + 3×6 = 82, and a gap plus a 20-point mark
    // bring that to 108, giving {0, 3}. Marks on both sides around 3 markers need 20+6+60+6+20 =
    // 112. With no suggestions the window is {0, −1}, and when no mark fits only the selected one
    // is shown.
    const std::vector<Row> rows{
        {"none", 0, 0, 100, {0, -1}},
        {"all fit exactly", 3, 1, 60, {0, 2}},
        {"the first ones, a mark for the later", 100, 0, 108, {0, 3}},
        {"selection among the first stays put", 100, 3, 108, {0, 3}},
        {"further on, the selection in the middle, marks on both sides", 100, 50, 112, {49, 51}},
        {"the last ones", 100, 99, 108, {96, 99}},
        {"nothing selected: the first", 100, -1, 108, {0, 3}},
        {"too narrow for any mark: the selected one alone", 100, 50, 10, {50, 50}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(CursorCompletionStatusView::markerWindow(row.count, row.selected, row.width, 16,
                                                           [](int) { return 20; }),
                  row.window)
            << row.name;
}

// An answer of 100,000 suggestions: one widget draws the markers that fit and counts the rest;
// selecting far on keeps the selection in view, and a click selects what it hits.
TEST(CursorCompletionStatusView, AHundredThousandSuggestionsCostOneWidget) {
    testing::qtApp();
    testing::Journal journal;
    std::vector<std::string> texts;
    for (int i = 0; i < 100000; ++i)
        texts.push_back("let v" + std::to_string(i) + " = " + std::to_string(i));
    cursor::State s = withSuggestions(texts);
    Recording store(s, journal);
    QWidget overlay;
    overlay.resize(1440, 900);
    auto *panel = new CursorCompletionView(store.store(), {nullptr, {}, {}}, &overlay);
    overlay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    // The markers are drawn by one widget, so the whole panel stays under 30 widgets for 100,000
    // suggestions.
    EXPECT_LT(panel->findChildren<QWidget *>().size(), 30);
    auto *row = panel->statusView();
    EXPECT_LE(panel->boxGeometry().width(), 1440);
    const auto shown = row->items();
    ASSERT_FALSE(shown.empty());
    // Selection 0 is the last item drawn, since the markers run backwards.
    EXPECT_EQ(shown.back().index, 0);
    EXPECT_TRUE(shown.back().highlighted);
    // The pair counts the suggestions left out on each side, and with those shown they add up to
    // all 100,000. With 0 selected, only the first side has any.
    EXPECT_EQ(row->leftOut().first + int(shown.size()) + row->leftOut().second, 100000);
    EXPECT_GT(row->leftOut().first, 0);
    for (const auto &item : shown)
        EXPECT_TRUE(row->markers()->rect().contains(item.frame)) << item.index;

    // Rendering with a far selection must bring 54321 into view, with suggestions now left out on
    // the second side too.
    s.completion.selected = 54321;
    panel->render(s);
    const auto later = row->items();
    ASSERT_TRUE(std::any_of(later.begin(), later.end(),
                            [](const auto &item) { return item.index == 54321 && item.highlighted; }));
    EXPECT_GT(row->leftOut().second, 0);
    QTest::mouseClick(row->markers(), Qt::LeftButton, {}, later.front().frame.center());
    EXPECT_EQ(store.actions(),
              std::vector<cursor::Action>{completion(cursorcompletion::upd::Selected{later.front().index})});
    testing::screenshot(panel, "completion_panel_many_suggestions");
}

TEST(CursorCompletionView, TheHighlightGlidesForTheSelectShortcutsAndJumpsForAClick) {
    testing::qtApp();
    testing::TestScheduler scheduler;
    ThreadPool pool;
    // The completion cycle's own reducer behind the panel.
    auto runtime = Runtime<cursor::State, cursor::Action>::make(
        withSuggestions({"a", "b", "c"}),
        [](cursor::State &s, const cursor::Action &a) {
            if (const auto *c = std::get_if<cursorcompletion::Action>(&a))
                (void)cursorcompletion::reduce(s.completion, *c, {});
            return Effect<cursor::Action>::none();
        },
        scheduler, pool);
    auto store = OverlayStore::root<cursor::State, cursor::Action>(runtime);
    testing::FakeShortcuts shortcuts;
    QWidget overlay;
    overlay.resize(1440, 900);
    auto *panel = new CursorCompletionView(store, {&shortcuts, {}, {}}, &overlay);
    overlay.show();
    auto *row = panel->statusView();
    EXPECT_FALSE(row->gliding());

    // A select shortcut moves the selection and starts a glide; the wait allows up to 5 seconds
    // for it to end.
    shortcuts.press(ShortcutName::completionSelectNext.name);
    EXPECT_EQ(runtime->state().completion.selected, 1);
    EXPECT_TRUE(row->gliding());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !row->gliding(); }, 5000));

    // A click on the front item, index 2, jumps: the highlight is there at once and nothing
    // glides.
    QTest::mouseClick(row->markers(), Qt::LeftButton, {}, row->items().front().frame.center());
    EXPECT_EQ(runtime->state().completion.selected, 2);
    EXPECT_FALSE(row->gliding());
    EXPECT_TRUE(row->items().front().highlighted);
}

TEST(CursorCompletionStatusView, TheHintNamesTheKeysThatAreSet) {
    testing::qtApp();
    // Only the previous, accept and reject keys are set; next has none.
    auto keys = [](const std::string &name) -> std::optional<QKeySequence> {
        if (name == ShortcutName::completionSelectPre.name)
            return QKeySequence(Qt::CTRL | Qt::Key_L);
        if (name == ShortcutName::completionAccept.name)
            return QKeySequence(Qt::CTRL | Qt::Key_Return);
        if (name == ShortcutName::completionReject.name)
            return QKeySequence(Qt::CTRL | Qt::Key_Backspace);
        return std::nullopt;
    };
    const QString ctrlL = QKeySequence(Qt::CTRL | Qt::Key_L).toString(QKeySequence::NativeText);
    const QString hint = CursorCompletionStatusView::hintText(keys);
    // A key that is not set leaves its side of the slash empty, so with no keys at all the hint is
    // only slashes and words.
    EXPECT_TRUE(hint.startsWith("<b>" + ctrlL + "/</b>: Select. <b>")) << hint.toStdString();
    EXPECT_TRUE(hint.endsWith("</b>: Accept/Reject.")) << hint.toStdString();
    EXPECT_EQ(CursorCompletionStatusView::hintText({}), "<b>/</b>: Select. <b>/</b>: Accept/Reject.");
}

TEST(CursorCompletionStatusView, TheHintIsWholeBesideTheMarkersAndTheErrorWrapsButElidesOnANarrowScreen) {
    testing::qtApp();
    // Every name gets Ctrl+Shift+Alt+Backspace, which is long in native text, to test the width
    // the hint takes.
    auto keys = [](const std::string &) -> std::optional<QKeySequence> {
        return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_Backspace);
    };
    // Run once with no error and once with the sign-in error beside the markers.
    for (bool error : {false, true}) {
        SCOPED_TRACE(error);
        testing::Journal journal;
        cursor::State s = withSuggestions({"a", "b", "c"});
        s.completion.serverState = error ? ServerState::notSignedIn : ServerState::running;
        Recording store(s, journal);
        QWidget overlay;
        overlay.resize(1440, 900);
        auto *panel = new CursorCompletionView(store.store(), {nullptr, keys, {}}, &overlay);
        overlay.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
        auto *row = panel->statusView();
        const QRect hint = row->hint()->geometry();
        const QRect markers = row->markers()->geometry();
        // right() is inclusive, so the gap between hint and markers is left − right − 1.
        EXPECT_GE(markers.left() - hint.right() - 1, CursorCompletionStatusView::kMinimumGap);
        EXPECT_GE(row->geometry().width(), CursorCompletionView::kMaxWidth);
        // Both pairs of keys show whole: the row takes the width they need.
        EXPECT_FALSE(row->hintElided());
        // The hint keeps its full size-hint width; the row widens instead of shortening it.
        EXPECT_EQ(hint.width(), row->hint()->sizeHint().width());
        if (!error)
            continue;
        const QLabel *message = row->errorView()->message();
        EXPECT_GE(message->width(), CursorCompletionErrorView::kMinimumMessageWidth);
        // The error message wraps to at most three lines, with 4 points to spare.
        EXPECT_LE(message->height(), 3 * message->fontMetrics().lineSpacing() + 4);
        EXPECT_LE(row->errorView()->geometry().right(), row->width());
        // Where the screen is narrower than that, the hint ends in an ellipsis.
        QWidget narrow;
        // A 420-wide overlay leaves the panel no room to widen, so the hint is elided there.
        narrow.resize(420, 300);
        auto *cut = new CursorCompletionView(store.store(), {nullptr, keys, {}}, &narrow);
        narrow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&narrow));
        EXPECT_LE(cut->width(), 420);
        EXPECT_TRUE(cut->statusView()->hintElided());
        testing::screenshot(panel, "completion_panel_status_row_error");
    }
}

TEST(CursorCompletionErrorView, SaysWhyAndOffersTheWayOut) {
    testing::qtApp();
    struct Row {
        ServerState state;
        QString message;
        QString button;
        cursorcompletion::Action sent;
    };
    const std::vector<Row> rows{
        {ServerState::notInstalled, "Copilot NOT installed!", "Install", cursorcompletion::dlg::Install{}},
        {ServerState::notSignedIn, "You are not signed into the Copilot service!", "SignIn",
         cursorcompletion::dlg::SignIn{}},
        {ServerState::unknown, "Unknown error hanppend!", "Feedback", cursorcompletion::dlg::Feedback{}},
    };
    for (const auto &row : rows) {
        testing::Journal journal;
        cursor::State s = withSuggestions({"a", "b"});
        s.completion.serverState = row.state;
        Recording store(s, journal);
        CursorCompletionStatusView status(store.store(), {});
        status.render(s);
        auto *view = status.errorView();
        ASSERT_TRUE(view->isVisibleTo(&status));
        EXPECT_EQ(view->message()->text(), row.message);
        EXPECT_EQ(view->button()->text(), row.button);
        // At the right end of the row, after the markers.
        EXPECT_GT(status.layout()->indexOf(view), status.layout()->indexOf(status.markers()));
        // Clicking the button sends the dlg action for that server state.
        QTest::mouseClick(view->button(), Qt::LeftButton);
        EXPECT_EQ(store.actions(), std::vector<cursor::Action>{completion(row.sent)});
    }
}

// An accept whose record could not be written says why under the suggestions, which stay; no button.
TEST(CursorCompletionErrorView, SaysWhyAnAcceptInsertedNothing) {
    testing::qtApp();
    testing::Journal journal;
    cursor::State s = withSuggestions({"a", "b"});
    s.completion.acceptError = "The suggestion could not be accepted: No space left on device";
    Recording store(s, journal);
    CursorCompletionStatusView status(store.store(), {});
    status.render(s);
    auto *view = status.errorView();
    ASSERT_TRUE(view->isVisibleTo(&status));
    // The accept error is shown as given, with no button; clearing it hides the error view on the
    // next render.
    EXPECT_EQ(view->message()->text().toStdString(), s.completion.acceptError);
    EXPECT_FALSE(view->button()->isVisibleTo(&status));
    s.completion.acceptError.clear();
    status.render(s);
    EXPECT_FALSE(view->isVisibleTo(&status));
}

TEST(CursorCompletionView, ActsOnTheCompletionShortcutsOnlyWhileShown) {
    testing::qtApp();
    testing::Journal journal;
    cursor::State s = withSuggestions({"a", "b"});
    Recording store(s, journal);
    testing::FakeShortcuts shortcuts;
    QWidget overlay;
    overlay.resize(1440, 900);
    auto *panel = new CursorCompletionView(store.store(), {&shortcuts, {}, {}}, &overlay);
    // The four shortcuts are registered only once the overlay is shown, and they are removed when
    // the panel hides.
    EXPECT_TRUE(shortcuts.keyDown.empty());
    overlay.show();
    EXPECT_EQ(shortcuts.keyDown.size(), 4u);
    // Pressing each one in turn sends the matching act action, in the same order.
    for (const auto *name : {&ShortcutName::completionSelectPre, &ShortcutName::completionSelectNext,
                             &ShortcutName::completionAccept, &ShortcutName::completionReject})
        shortcuts.press(name->name);
    using namespace cursorcompletion;
    EXPECT_EQ(store.actions(),
              (std::vector<cursor::Action>{completion(act::SelectPre{}), completion(act::SelectNext{}),
                                           completion(act::Accept{}), completion(act::Reject{})}));
    panel->hide();
    EXPECT_TRUE(shortcuts.keyDown.empty());
}

TEST(CursorCompletionView, ABox400WideOrAsWideAsItsHintNeeds) {
    testing::qtApp();
    testing::Journal journal;
    cursor::State s = withSuggestions({"let veryLong = " + std::string(200, 'x') + "\nreturn", "b", "c"}, 0);
    s.completion.serverState = ServerState::notSignedIn;
    Recording store(s, journal);
    QWidget overlay;
    overlay.resize(1440, 900);
    QStringList themes;
    Highlight highlight = [&themes](const QString &code, const QString &language, const QString &theme,
                                    int size) {
        themes.push_back(theme);
        return highlightWith(Highlighter::shared())(code, language, theme, size);
    };
    auto keys = [](const std::string &name) -> std::optional<QKeySequence> {
        if (name == ShortcutName::completionSelectPre.name)
            return QKeySequence(Qt::CTRL | Qt::Key_L);
        if (name == ShortcutName::completionSelectNext.name)
            return QKeySequence(Qt::CTRL | Qt::Key_H);
        return std::nullopt;
    };
    auto *panel = new CursorCompletionView(store.store(), {nullptr, keys, highlight}, &overlay);
    overlay.show();
    // The sign-in error beside the markers leaves the hint no room in 400 points: the box widens.
    EXPECT_EQ(panel->boxGeometry().width(),
              std::max(CursorCompletionView::kMaxWidth, panel->statusView()->widthForWholeHint()));
    EXPECT_FALSE(panel->statusView()->hintElided());
    const int tall = panel->boxGeometry().height();
    EXPECT_GT(tall, 60); // the long line wraps
    testing::screenshot(panel, "completion_panel_not_signed_in");

    // A running server and a three-line suggestion shrink the box back to kMaxWidth and make it
    // lower.
    s.completion.serverState = ServerState::running;
    s.completion.selected = 0;
    s.completion.completions[0].text = "if let value = dictionary[\"key\"] {\n    print(value)\n}";
    s.completion.language = "swift";
    s.completion.sysRect = {800, 300, 250, 200};
    panel->render(s);
    EXPECT_EQ(panel->boxGeometry().width(), CursorCompletionView::kMaxWidth); // no error: the hint fits
    EXPECT_LT(panel->boxGeometry().height(), tall);
    testing::screenshot(panel, "completion_panel_beside_list");
    // Checked again after the screenshot has run the event loop, so no late layout brings back the
    // old height.
    EXPECT_LT(panel->boxGeometry().height(), tall) << "after the event loop";
    // The panel is 11 taller than its box.
    EXPECT_EQ(panel->height(), panel->boxGeometry().height() + 11);
    // Nothing is left over from the taller content before.
    EXPECT_EQ(panel->statusView()->height(), panel->statusView()->sizeHint().height());

    // Changing only the overlay's palette to a dark Window colour makes the code be coloured again
    // with the dark theme, with no render call.
    QPalette dark = overlay.palette();
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    overlay.setPalette(dark);
    EXPECT_EQ(themes.back(), "atom-one-dark");
    testing::screenshot(panel, "completion_panel_dark");
}

} // namespace
} // namespace tw::ui
