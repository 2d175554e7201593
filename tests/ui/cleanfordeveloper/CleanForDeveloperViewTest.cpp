/*
 * Tests the clean-up view against hand-built states: what it draws, and which actions it sends. A
 * RecordingStore holds a fixed state and logs each sent action to a journal as "send <action
 * type>", so the view's sends can be compared in order. The tests also call render with changed
 * states to check that the view follows them. scanned() supplies the common state: two Derived
 * Data folders, one runtime, and the Simulators category still walking. Other tests cover UTC date
 * formatting and the layout of a long list whose names hold markup.
 */
#include "ui/cleanfordeveloper/CleanForDeveloperView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "ui/common/IndicatorView.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace cfd = cleanfordeveloper;
using namespace std::chrono;
using CleanStore = testing::RecordingStore<cfd::State, cfd::Action>;

// A fixed time of 09:15 UTC, so the formatted dates do not depend on the machine's time zone.
const cfd::Date kMarch1 = sys_days{year{2024} / 3 / 1} + hours(9) + minutes(15);

// items are indexed in sidebar order: 0 Derived Data, 2 Runtimes, 3 Simulators. The runtime's path
// field holds its identifier, and Simulators still fetching makes row 3 show its indicator.
cfd::State scanned() {
    cfd::State s;
    s.items[0].folders = {{"Big-2", "/home/u/DerivedData/Big-2", 3000, kMarch1},
                          {"Small-1", "/home/u/DerivedData/Small-1", 10, {}}};
    s.items[0].size = 3010;
    s.items[2].folders = {{"iOS 17.0 (21A328)", "RUNTIME-1", 1'500'000'000, kMarch1}};
    s.items[2].size = 1'500'000'000;
    s.items[3].fetching = true;
    return s;
}

// Titles only; the sizes and dates are checked through each row's own accessors.
QStringList titles(const std::vector<CleanFolderRow *> &rows) {
    QStringList out;
    for (auto *r : rows)
        out << r->title();
    return out;
}

TEST(CleanForDeveloperView, DatesReadInUtc) {
    // A default Date is the epoch, shown with a +0000 offset like every date.
    EXPECT_EQ(formatDate(cfd::Date{}), "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(formatDate(kMarch1), "2024-03-01 09:15:00 +0000");
}

TEST(CleanForDeveloperView, ShowsCategoriesTheChosenFoldersAndTheTotal) {
    testing::qtApp();
    testing::Journal journal;
    CleanStore store(scanned(), journal);
    CleanForDeveloperView view(store.store(), nullptr);
    view.resize(700, 480);
    view.show();
    EXPECT_EQ(view.minimumSize(), QSize(640, 460));

    QStringList categories, sizes;
    for (int i = 0; i < 8; ++i) {
        categories << view.categoryRow(i)->title();
        sizes << view.categoryRow(i)->sizeLabel()->text();
    }
    EXPECT_EQ(categories, (QStringList{"Derived Data", "Device Support", "Runtimes", "Simulators",
                                       "Runtime Caches", "SwiftUI Previews", "Archives", "Documents"}));
    // 3010 bytes read as "3 KB", an empty category as "Zero KB", and 1,500,000,000 bytes as "1.5
    // GB".
    EXPECT_EQ(sizes.mid(0, 3), (QStringList{"3 KB", "Zero KB", "1.5 GB"}));
    // The category being walked shows the indicator in place of its size.
    EXPECT_TRUE(view.categoryRow(3)->busy()->indicator()->isVisible());
    EXPECT_FALSE(view.categoryRow(3)->sizeLabel()->isVisible());
    EXPECT_TRUE(view.categoryRow(0)->sizeLabel()->isVisible());

    auto rows = view.folderRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(titles(rows), (QStringList{"Big-2", "Small-1"}));
    EXPECT_EQ(rows[0]->sizeText(), "3 KB");
    EXPECT_EQ(rows[0]->dateText(), "2024-03-01 09:15:00 +0000");
    EXPECT_EQ(rows[1]->sizeText(), "10 bytes");
    EXPECT_EQ(rows[1]->dateText(), "1970-01-01 00:00:00 +0000");
    // Folder rows have both buttons, unlike the runtime row checked below.
    EXPECT_TRUE(rows[0]->revealButton() && rows[0]->trashButton());

    // cleanedSize starts at 0, which reads "Zero KB".
    EXPECT_EQ(view.totalLabel()->text(), "You already cleaned Zero KB");
    EXPECT_EQ(view.scanButton()->text(), "Start Scan");
    EXPECT_TRUE(view.scanButton()->isEnabled());
    // While idle, the scan button is drawn highlighted as the default action.
    EXPECT_TRUE(testing::drawnHighlighted(view.scanButton()));
    testing::screenshot(&view, "clean_view");

    // While a scan runs the button is disabled and plain; runtimes have only the trash button.
    auto s = scanned();
    s.fetching = true;
    s.cleanedSize = 350;
    s.selectedIndex = 2;
    // render takes the state directly, bypassing the store; selectedIndex 2 moves the sidebar to
    // Runtimes.
    view.render(s);
    EXPECT_FALSE(view.scanButton()->isEnabled());
    EXPECT_FALSE(testing::drawnHighlighted(view.scanButton()));
    EXPECT_EQ(view.totalLabel()->text(), "You already cleaned 350 bytes");
    EXPECT_EQ(view.sidebar()->currentRow(), 2);
    rows = view.folderRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->title(), "iOS 17.0 (21A328)");
    EXPECT_EQ(rows[0]->revealButton(), nullptr);
    EXPECT_TRUE(rows[0]->trashButton()->isVisible());
    testing::screenshot(&view, "clean_view_runtimes_scanning");

    // An empty category shows an empty list.
    s.selectedIndex = 7;
    view.render(s);
    // Category 7 has no folders in scanned(), so the list is emptied rather than kept from the
    // last render.
    EXPECT_TRUE(view.folderRows().empty());
}

TEST(CleanForDeveloperView, ShowingScansClosingCancelsAndButtonsSendTheirFolder) {
    testing::qtApp();
    testing::Journal journal;
    CleanStore store(scanned(), journal);
    auto view = std::make_unique<CleanForDeveloperView>(store.store());
    view->resize(700, 480);
    // The view sends nothing until it is shown.
    EXPECT_TRUE(journal.entries().empty()); // nothing before it is shown

    view->show();
    // A second show without a hide in between sends nothing more.
    view->show(); // already shown: no second scan
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"send cleanfordeveloper::act::ScreenShown"}));

    // Each control sends one action, in the order the controls are used; the journal below checks
    // that order.
    QTest::mouseClick(view->scanButton(), Qt::LeftButton);
    auto rows = view->folderRows();
    QTest::mouseClick(rows[0]->revealButton(), Qt::LeftButton);
    QTest::mouseClick(rows[1]->trashButton(), Qt::LeftButton);
    view->sidebar()->setCurrentRow(5);
    view->hide();
    view->show(); // every opening scans afresh
    // Destroying the view while it is shown sends CancelFetch, as hiding does.
    view.reset(); // destroyed while shown: the scan is cancelled too

    const auto entries = journal.entries();
    // Skips entry 0, the ScreenShown checked above. The rest show that hiding cancels the scan and
    // a fresh show sends ScreenShown again.
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.end()),
              (std::vector<std::string>{
                  "send cleanfordeveloper::act::Scan", "send cleanfordeveloper::upd::Reveal",
                  "send cleanfordeveloper::upd::Trash", "send cleanfordeveloper::upd::SelectedIndex",
                  "send cleanfordeveloper::act::CancelFetch", "send cleanfordeveloper::act::ScreenShown",
                  "send cleanfordeveloper::act::CancelFetch"}));
    const auto &actions = store.actions();
    // actions[0] is ScreenShown and actions[1] is Scan, so the payloads start at index 2: Reveal
    // carries Big-2, Trash carries Small-1, and SelectedIndex carries sidebar row 5.
    EXPECT_EQ(std::get<cfd::upd::Reveal>(actions[2]).folder, scanned().items[0].folders[0]);
    EXPECT_EQ(std::get<cfd::upd::Trash>(actions[3]).folder, scanned().items[0].folders[1]);
    EXPECT_EQ(std::get<cfd::upd::SelectedIndex>(actions[4]).index, 5);
}

TEST(CleanForDeveloperView, ManyFoldersScrollAtTheirNaturalHeightWithNamesShownAsTheyAre) {
    testing::qtApp();
    testing::Journal journal;
    cfd::State s;
    // Sizes fall from 40000 to 1000 bytes, so the rows come already largest first.
    for (int i = 0; i < 40; ++i)
        s.items[0].folders.push_back({"App-" + std::to_string(i),
                                      "/home/u/DerivedData/App-" + std::to_string(i),
                                      1000u * static_cast<unsigned>(40 - i), kMarch1});
    // Folder names come from the disk (and device names from files in it): never markup.
    s.items[0].folders[1].title = "<h1>Big</h1> <a href=\"https://example.com\">link</a>";
    CleanStore store(s, journal);
    CleanForDeveloperView view(store.store(), nullptr);
    view.resize(640, 460);
    view.show();
    QCoreApplication::processEvents();

    const auto rows = view.folderRows();
    ASSERT_EQ(rows.size(), 40u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row gets at least its hinted height, and no row overlaps the next.
        EXPECT_GE(rows[i]->height(), rows[i]->sizeHint().height()) << i;
        if (i + 1 < rows.size()) {
            EXPECT_LE(rows[i]->geometry().bottom(), rows[i + 1]->geometry().top()) << i;
        }
    }
    // Two levels above a row sits the list's scroll area.
    const auto *folders = qobject_cast<const QAbstractScrollArea *>(rows[0]->parentWidget()->parentWidget());
    ASSERT_NE(folders, nullptr);
    // Forty rows at their natural height exceed the 460 px window, so the list scrolls vertically.
    EXPECT_GT(folders->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(folders->verticalScrollBar()->isVisible());

    EXPECT_EQ(rows[1]->title().toStdString(), s.items[0].folders[1].title);
    // The label shows the raw tags, so the text is not read as rich text.
    EXPECT_TRUE(testing::shownText(rows[1]->titleLabel()).startsWith("<h1>Big</h1> <a href="));
    // Rows are as wide as the list: the long name is cut, the buttons stay in view.
    EXPECT_EQ(folders->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(
        rows[1]->trashButton()->mapTo(folders->viewport(), QPoint(rows[1]->trashButton()->width(), 0)).x(),
        folders->viewport()->width());
    testing::screenshot(&view, "clean_view_many_folders");
}

} // namespace
} // namespace tw::ui
