/*
 * Drives QueryErrorCodeView from hand-built qec::State values, through a RecordingStore and
 * view.render, with no network involved. Each test shows a view and checks three things: widget
 * state, table content read back through cellLines, cellTexts and platformCells, and the actions
 * sent to the store, which the journal lists as "send" entries. The store only records actions, so
 * the state changes only when the test calls render. The view lists at most kRowLimit rows and
 * counts the rest in a separate label. Long descriptions are cut to two lines, and text from the
 * page is shown literally, with no markup applied.
 */
#include "ui/queryerrorcode/QueryErrorCodeView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "ui/common/IndicatorView.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace qec = queryerrorcode;
using QueryStore = testing::RecordingStore<qec::State, qec::Action>;
using Cell = QueryErrorCodeView::PlatformCell;

// Long enough to need more than two lines at the tested width, so the cut and its ellipsis can be
// checked.
const std::string kLong =
    "The operation could not be completed because the connection to the server was cancelled by the "
    "client before any response arrived, and every later attempt was refused as well, for reasons "
    "that the server did not report in any detail whatsoever.";

// Row 1 has three platforms, which tests the two-column platform layout, and the long description.
// Row 2 has one platform and a short description.
qec::State withRows() {
    qec::State s;
    s.rows = {
        {"1",
         {qec::Platform::mac, qec::Platform::ios, qec::Platform::watch},
         "CFNetwork",
         "CFNetworkErrors.h",
         "kCFURLErrorCancelled",
         "-999",
         kLong},
        {"2", {qec::Platform::tv}, "Foundation", "NSURLError.h", "NSURLErrorCancelled", "-999", "Cancelled"}};
    return s;
}

// Reads the column titles from the model's header data, not from the painted header.
QStringList headerTitles(QTableView *table) {
    QStringList out;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        out << table->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

TEST(QueryErrorCodeView, ShowsTheFieldTheButtonTheRowsAndTheCredit) {
    testing::qtApp();
    testing::Journal journal;
    QueryStore store(withRows(), journal);
    QueryErrorCodeView view(store.store(), "https://errors.example");
    view.resize(760, 420);
    view.show();
    // The minimum size is 640x400 even though the view was resized larger.
    EXPECT_EQ(view.minimumSize(), QSize(640, 400));

    EXPECT_EQ(view.codeField()->placeholderText(), "Enter error code");
    EXPECT_EQ(view.codeField()->width(), 200);
    EXPECT_EQ(view.searchButton()->text(), "Search");
    EXPECT_TRUE(view.searchButton()->isEnabled());
    EXPECT_FALSE(testing::drawnHighlighted(view.searchButton())); // empty code: normal style
    EXPECT_EQ(view.credit()->text(), "Thanks to https://errors.example");

    EXPECT_EQ(headerTitles(view.table()), (QStringList{"Platform", "Framework", "Symbol", "Description"}));
    ASSERT_EQ(view.rowCount(), 2);
    // Three platforms: two down the first column, the third at the top of the second.
    EXPECT_EQ(view.platformCells(0),
              (std::vector<Cell>{{"macbook.gen2", 0, 0}, {"iphone.gen2", 1, 0}, {"applewatch", 0, 1}}));
    EXPECT_EQ(view.platformCells(1), (std::vector<Cell>{{"appletv", 0, 0}}));
    EXPECT_EQ(view.cellLines(0, 1), (QStringList{"CFNetwork", "CFNetworkErrors.h"}));
    EXPECT_EQ(view.cellLines(1, 2), QStringList{"NSURLErrorCancelled"});
    // A long description is cut to two lines.
    const QString description = view.cellLines(0, 3).value(0);
    // One newline means exactly two lines, and U+2026 (the ellipsis) marks where the text was cut.
    EXPECT_EQ(description.count('\n'), 1);
    EXPECT_TRUE(description.endsWith(QChar(0x2026))) << description.toStdString();
    EXPECT_EQ(view.cellLines(1, 3), QStringList{"Cancelled"});
    // The left-out label stays hidden while the rows are under kRowLimit.
    EXPECT_FALSE(view.leftOutLabel()->isVisible());
    testing::screenshot(&view, "query_view_rows");

    auto s = withRows();
    s.queryCode = "-";
    view.render(s);
    EXPECT_TRUE(testing::drawnHighlighted(view.searchButton())); // one character: highlight
    EXPECT_EQ(view.codeField()->text(), "-");

    // While a request runs the button gives way to the indicator; the rows stay.
    s.querying = true;
    view.render(s);
    // While querying, the button is both disabled and hidden, and the rows already shown are kept.
    EXPECT_FALSE(view.searchButton()->isEnabled());
    EXPECT_FALSE(view.searchButton()->isVisible());
    EXPECT_TRUE(view.searchIndicator()->indicator()->isVisible());
    EXPECT_EQ(view.rowCount(), 2);
    testing::screenshot(&view, "query_view_querying");

    // Nothing found: the column titles and no rows.
    s = {};
    view.render(s);
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_TRUE(view.searchButton()->isVisible());
}

// Field edits send QueryCode with the field's whole text, while Return and the button send Fetch.
// The recording store's state keeps "-999", so both Fetch actions carry it and not "-9991".
TEST(QueryErrorCodeView, EditsAndSearchesReachTheStoreAndEveryShowingIsTold) {
    testing::qtApp();
    testing::Journal journal;
    qec::State state;
    state.queryCode = "-999";
    QueryStore store(state, journal);
    QueryErrorCodeView view(store.store(), "https://errors.example");
    view.show();
    view.codeField()->setFocus();
    // end(false) moves the cursor to the end without selecting, so the typed "1" is appended,
    // giving "-9991".
    view.codeField()->end(false);
    QTest::keyClicks(view.codeField(), "1");
    QTest::keyClick(view.codeField(), Qt::Key_Return);
    QTest::mouseClick(view.searchButton(), Qt::LeftButton);
    // Hiding and showing again sends a second ScreenShown, because each showing is reported.
    view.hide();
    view.show();

    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"send queryerrorcode::act::ScreenShown",
                                        "send queryerrorcode::upd::QueryCode",
                                        "send queryerrorcode::act::Fetch", "send queryerrorcode::act::Fetch",
                                        "send queryerrorcode::act::ScreenShown"}));
    const auto &actions = store.actions();
    EXPECT_EQ(std::get<qec::upd::QueryCode>(actions[1]).code, "-9991"); // the field's whole text
    // Return and the button search the code the state holds.
    EXPECT_EQ(std::get<qec::act::Fetch>(actions[2]).code, "-999");
    EXPECT_EQ(std::get<qec::act::Fetch>(actions[3]).code, "-999");
}

// At 9, 12 and 16 point application fonts, each of the first three header sections must be at
// least as wide as its title's advance plus the header margin on both sides.
TEST(QueryErrorCodeView, TitlesFitTheirColumnsAtTheDesktopsFont) {
    testing::qtApp();
    const QFont original = QApplication::font();
    for (int points : {9, 12, 16}) {
        SCOPED_TRACE(points);
        QFont font = original;
        font.setPointSize(points);
        QApplication::setFont(font);
        testing::Journal journal;
        QueryStore store(withRows(), journal);
        QueryErrorCodeView view(store.store(), "https://errors.example");
        view.resize(760, 420);
        view.show();
        QHeaderView *header = view.table()->horizontalHeader();
        // The style's header margin is counted once for each side of the title.
        const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int c = 0; c < 3; ++c) { // the last column takes the rest
            const QString title = headerTitles(view.table()).value(c);
            EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(title) + margins)
                << title.toStdString();
        }
        // The first column keeps at least 50 pixels at every tested size.
        EXPECT_GE(header->sectionSize(0), 50);
        if (points == 16)
            testing::screenshot(&view, "query_view_large_font");
    }
    // Restores the application font so later tests in the same process start from the original.
    QApplication::setFont(original);
}

// Forty rows overflow the 420 pixel tall view, so a vertical scroll bar must appear.
TEST(QueryErrorCodeView, ManyRowsScrollAndOutsideTextIsShownAsItIs) {
    testing::qtApp();
    testing::Journal journal;
    qec::State s;
    for (int i = 0; i < 40; ++i)
        s.rows.push_back({std::to_string(i),
                          {qec::Platform::ios},
                          "Framework",
                          "Header.h",
                          "kSymbol" + std::to_string(i),
                          "-1",
                          "Description"});
    // Markup in the framework, the description and the error must be displayed literally, with no
    // tags applied and no entities decoded.
    s.rows[0].framework = "<h1>Big</h1>";
    s.rows[0].description = "<b>x</b> &amp; <i>y</i>";
    s.error = "Search failed: <b>HTTP</b> <h1>500</h1>";
    QueryStore store(s, journal);
    QueryErrorCodeView view(store.store(), "https://errors.example");
    view.resize(760, 420);
    view.show();
    QCoreApplication::processEvents();

    QTableView *table = view.table();
    ASSERT_EQ(view.rowCount(), 40);
    EXPECT_GT(table->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(table->verticalScrollBar()->isVisible());
    // Two lines of 12 over two of 10 fit a row.
    QFont twelve = table->font(), ten = table->font();
    twelve.setPixelSize(12);
    ten.setPixelSize(10);
    EXPECT_GE(table->rowHeight(0),
              2 * QFontMetrics(twelve).lineSpacing() + 2 * QFontMetrics(ten).lineSpacing());
    EXPECT_EQ(view.cellLines(0, 1), (QStringList{"<h1>Big</h1>", "Header.h"}));
    EXPECT_EQ(view.cellLines(0, 3), QStringList{QString::fromStdString(s.rows[0].description)});
    // Rows are copied as the page gave them, one line each.
    table->setFocus();
    table->selectRow(0);
    // Copy puts the selected row on the clipboard as tab-separated fields: platform name,
    // framework, header, symbol, code and description, with markup and entities unchanged.
    QTest::keySequence(table, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "iphone.gen2\t<h1>Big</h1>\tHeader.h\tkSymbol0\t-1\t<b>x</b> &amp; <i>y</i>");
    EXPECT_TRUE(view.errorLabel()->isVisible());
    // shownText compares what the label displays with the raw error string, so the tags were not
    // interpreted.
    EXPECT_EQ(testing::shownText(view.errorLabel()).toStdString(), s.error);
    EXPECT_EQ(testing::shownText(view.credit()), "Thanks to https://errors.example");
    testing::screenshot(&view, "query_view_many_rows");

    // An empty state hides the error label again.
    view.render({});
    EXPECT_FALSE(view.errorLabel()->isVisible());
}

// A page of any size: the table lists the first rows and says how many it left out; none of the
// rows has widgets of its own.
TEST(QueryErrorCodeView, AHugePageShowsItsFirstRowsAndCountsTheRest) {
    testing::qtApp();
    testing::Journal journal;
    qec::State s;
    // The limit plus 1234 rows, so exactly 1234 are left out.
    const int total = QueryErrorCodeView::kRowLimit + 1234;
    s.rows.reserve(total);
    for (int i = 0; i < total; ++i)
        s.rows.push_back(
            {std::to_string(i), {qec::Platform::mac}, "F", "H.h", "k" + std::to_string(i), "1", "D"});
    QueryStore store(s, journal);
    QueryErrorCodeView view(store.store(), "https://errors.example");
    view.resize(760, 420);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.rowCount(), QueryErrorCodeView::kRowLimit);
    EXPECT_EQ(view.cellTexts(QueryErrorCodeView::kRowLimit - 1, 2),
              QStringList{QString("k%1").arg(QueryErrorCodeView::kRowLimit - 1)});
    EXPECT_TRUE(view.leftOutLabel()->isVisible());
    EXPECT_EQ(view.leftOutLabel()->text(), "1234 more rows not shown");
    // The table has no QLabel children, so rows are not built from label widgets whatever the page
    // size.
    EXPECT_TRUE(view.table()->findChildren<QLabel *>().isEmpty());
    testing::screenshot(&view, "query_view_huge_page");

    // A page of the same size from another lookup is shown anew.
    s.rows.back().id = "other";
    s.rows.pop_back();
    // With one row fewer, 1233 rows are left out, so the count is worked out again on each render.
    view.render(s);
    EXPECT_EQ(view.leftOutLabel()->text(), "1233 more rows not shown");
    // Three rows fall under the limit: all of them show and the left-out label hides.
    s.rows.resize(3);
    view.render(s);
    EXPECT_EQ(view.rowCount(), 3);
    EXPECT_FALSE(view.leftOutLabel()->isVisible());
}

} // namespace
} // namespace tw::ui
