/*
 * Tests for HomeView, each driving it through a fresh TestStore whose reducer is home::reduce with
 * default Deps. A test acts on widgets with QTest, then calls receive to assert the action the
 * view sent and the state that action produced, so every later check reads what the view rendered
 * from the store. The cases cover the sidebar and tile layout, case-blind search that filters only
 * tiles, tiles and sidebar rows selecting the same tool with detail views made once, and a second
 * view over the same store showing the state it kept.
 */
#include "ui/home/HomeView.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "testing/TestStore.h"
#include "ui/common/PlaceholderView.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

using home::Feature;
using HomeStore = testing::TestStore<home::State, home::Action>;

// Each test gets its own store starting from a default home::State; the lambda adapts home::reduce
// to the TestStore's reducer shape by passing default Deps.
HomeStore homeStore() {
    return HomeStore(home::State{},
                     [](home::State &s, const home::Action &a) { return home::reduce(s, a, home::Deps{}); });
}

TEST(HomeView, SidebarOfEightAndSevenTilesOpening900By700) {
    testing::qtApp();
    HomeStore store = homeStore();
    // The first empty argument is the DetailFactories map, as the selection test shows; left
    // empty, no tool has a view of its own.
    HomeView view(store.store(), {}, {});
    view.resize(900, 700);
    view.show();
    // The size hint equals the size the window opens at, so a new window starts at 900 by 700.
    EXPECT_EQ(view.sizeHint(), QSize(900, 700));
    // Its minimum fits a screen of 800 by 600 points with a window's frame around it.
    EXPECT_LE(view.minimumSize().width(), 784);
    // 784 = 800 - 16 and 552 = 600 - 48: the allowance left for the frame in each dimension.
    EXPECT_LE(view.minimumSize().height(), 552);
    QStringList sidebar;
    // Collects the sidebar texts in row order, so one comparison checks both the names and their
    // order.
    for (int i = 0; i < view.sidebar()->count(); ++i)
        sidebar << view.sidebar()->item(i)->text();
    EXPECT_EQ(sidebar, (QStringList{"Home", "Settings", "Chat(GPT-4)", "Xcode&Runtime", "Clean", "Error Code",
                                    "Text Convert", "Regex Tester"}));
    EXPECT_EQ(view.sidebar()->currentRow(), 0);
    // The tiles are the sidebar list without Home: eight rows give seven tiles, in the same order.
    EXPECT_EQ(view.tileTitles(), (QStringList{"Settings", "Chat(GPT-4)", "Xcode&Runtime", "Clean",
                                              "Error Code", "Text Convert", "Regex Tester"}));
    EXPECT_TRUE(view.tile(Feature::clean)->isVisible());
    EXPECT_EQ(view.tile(Feature::home), nullptr); // Home is never a tile
    testing::saveScreenshot(&view, "home_window");
}

TEST(HomeView, SearchFiltersTilesIgnoringCaseAndLeavesTheSidebarWhole) {
    testing::qtApp();
    HomeStore store = homeStore();
    HomeView view(store.store(), {}, {});
    view.resize(900, 700);
    view.show();

    // Typing one letter makes the view send Search with the field's text; receive asserts that
    // action and the state it yields.
    QTest::keyClicks(view.searchField(), "e");
    store.receive(home::upd::Search{"e"}, [](home::State &s) {
        s.searchText = "e";
        // Every title but Chat(GPT-4) contains an e, Home included, so homeFeatures keeps seven
        // entries while only six tiles show, because Home never has a tile.
        s.homeFeatures = {Feature::home,       Feature::setting,        Feature::xcodeRuntime,
                          Feature::clean,      Feature::queryErrorCode, Feature::textConvert,
                          Feature::regexTester};
    });
    EXPECT_EQ(view.tileTitles(), (QStringList{"Settings", "Xcode&Runtime", "Clean", "Error Code",
                                              "Text Convert", "Regex Tester"}));
    testing::saveScreenshot(&view, "home_search_e");

    view.searchField()->clear();
    QTest::keyClicks(view.searchField(), "CLEAN");
    // skipReceivedActions drops the actions sent by the clear and the typing without checking
    // them, so only the rendered result is asserted; the uppercase query still finds Clean, so
    // matching ignores case.
    store.skipReceivedActions();
    EXPECT_EQ(view.tileTitles(), QStringList{"Clean"});
    // Filtered tiles are hidden, not removed: tile(Feature::chat) still returns a widget.
    EXPECT_FALSE(view.tile(Feature::chat)->isVisible());

    view.searchField()->clear();
    QTest::keyClicks(view.searchField(), "Home"); // matches only Home, which is no tile
    store.skipReceivedActions();
    EXPECT_TRUE(view.tileTitles().isEmpty());
    // Search never shrinks the sidebar: all eight rows stay even when no tile matches.
    EXPECT_EQ(view.sidebar()->count(), 8);

    // Clearing brings back all seven.
    store.send(home::upd::Search{""}, [](home::State &s) {
        s.searchText.clear();
        s.homeFeatures = home::allFeatures();
    });
    // Here the action comes from send, not from typing, so the empty field shows the view writing
    // the store's searchText back into the widget.
    EXPECT_EQ(view.searchField()->text(), "");
    EXPECT_EQ(view.tileTitles().size(), 7);
}

TEST(HomeView, ATileAndTheSidebarChooseTheSameToolAndItsView) {
    testing::qtApp();
    HomeStore store = homeStore();
    int made = 0;
    // The factory counts its calls, so the test can tell whether reselecting Clean builds its view
    // again.
    DetailFactories details{{Feature::clean, [&] {
                                 ++made;
                                 return new QLabel("clean-up view");
                             }}};
    HomeView view(store.store(), details, {});
    view.resize(900, 700);
    view.show();

    // A tile click sends Selected; the sidebar then follows selectedFeature, and Clean is row 4 in
    // the sidebar order.
    QTest::mouseClick(view.tile(Feature::clean), Qt::LeftButton);
    store.receive(home::upd::Selected{Feature::clean},
                  [](home::State &s) { s.selectedFeature = Feature::clean; });
    EXPECT_EQ(view.sidebar()->currentRow(), 4);
    auto *shown = qobject_cast<QLabel *>(view.currentDetail());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), "clean-up view");

    // Setting the sidebar row sends the same Selected action a tile sends; going to Home and back
    // to Clean tests whether the detail view is reused.
    view.sidebar()->setCurrentRow(0);
    store.receive(home::upd::Selected{Feature::home},
                  [](home::State &s) { s.selectedFeature = Feature::home; });
    view.sidebar()->setCurrentRow(4);
    store.receive(home::upd::Selected{Feature::clean},
                  [](home::State &s) { s.selectedFeature = Feature::clean; });
    // The same pointer, not only the same text: the first QLabel is the one shown again.
    EXPECT_EQ(view.currentDetail(), shown);
    EXPECT_EQ(made, 1); // one view per tool, kept while the window lives

    // A tool without a view of its own shows a placeholder with its title.
    view.sidebar()->setCurrentRow(7);
    // Row 7 is Regex Tester, which has no entry in details.
    store.receive(home::upd::Selected{Feature::regexTester},
                  [](home::State &s) { s.selectedFeature = Feature::regexTester; });
    auto *placeholder = qobject_cast<PlaceholderView *>(view.currentDetail());
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->title(), "Regex Tester");
    testing::saveScreenshot(&view, "home_regex_placeholder");
}

TEST(HomeView, AReopenedWindowShowsTheStateTheStoreKept) {
    testing::qtApp();
    // The store outlives the first view, which is destroyed when the inner block ends.
    HomeStore store = homeStore();
    {
        HomeView first(store.store(), {}, {});
        first.sidebar()->setCurrentRow(6);
        store.receive(home::upd::Selected{Feature::textConvert},
                      [](home::State &s) { s.selectedFeature = Feature::textConvert; });
        QTest::keyClicks(first.searchField(), "x");
        store.receive(home::upd::Search{"x"}, [](home::State &s) {
            s.searchText = "x";
            // Only the three titles containing an x match; Home has none.
            s.homeFeatures = {Feature::xcodeRuntime, Feature::textConvert, Feature::regexTester};
        });
    }
    // The second view is built on the same store and shows the selection, search text and filtered
    // tiles the first view left there.
    HomeView second(store.store(), {}, {});
    EXPECT_EQ(second.sidebar()->currentRow(), 6);
    EXPECT_EQ(second.searchField()->text(), "x");
    EXPECT_EQ(second.tileTitles(), (QStringList{"Xcode&Runtime", "Text Convert", "Regex Tester"}));
}

} // namespace
} // namespace tw::ui
