// The developer tools inside the whole application (offscreen): their windows from the menu and
// their places in the Home window, both over the one root store.
#include "app/Application.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"
#include "ui/cleanfordeveloper/CleanForDeveloperView.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/home/HomeView.h"
#include "ui/preference/PrefCopilotView.h"
#include "ui/preference/PrefGeneralView.h"
#include "ui/preference/PreferenceView.h"
#include "ui/queryerrorcode/QueryErrorCodeView.h"
#include "ui/texttools/RegexTesterView.h"
#include "ui/texttools/TextConvertView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <iostream>
#include <malloc.h>

namespace tw::app {
namespace {

// Each test gets a fresh application. Its settings live in memory, and HOME, the XDG config and
// data folders and both site URLs point into temporary folders and a local server. Members are
// built in declaration order, so the folders and the server exist before the environment members
// read their paths, and the app is only built in the constructor body, after all of them.
class ToolWindowsTest : public ::testing::Test {
protected:
    // The offscreen Qt application must exist before any widget. The seeded build folder and
    // archive give the scan exactly one folder to list and a non-empty archives category. The
    // fixture route must be in place before the app starts.
    ToolWindowsTest() {
        testing::qtApp();
        // The 4000 bytes here are the floor that the cleaned total is later compared against.
        home.write("Library/Developer/Xcode/DerivedData/Tarnwick-abc/Build/app", std::string(4000, 'x'));
        home.write("Library/Developer/Xcode/Archives/2024-03-01/One.xcarchive", std::string(1200, 'y'));
        site.routeFile("/search/results", TW_FIXTURES_DIR "/queryerrorcode/results.html");
        app = std::make_unique<Application>(Application::Options{settings, false});
        app->start();
    }
    // The app is destroyed first, while the temporary folders and environment values are still in
    // place, since members are torn down only after this body runs. Processing events afterwards
    // lets whatever the teardown queued run before the next test.
    ~ToolWindowsTest() override {
        app.reset();
        QApplication::processEvents();
    }

    // This returns the first child of type View anywhere inside the opened window. It returns
    // nullptr when no window came up, which is why every caller asserts on the result.
    template <class View> View *open(const std::string &id) {
        app->windows().openWindow(id);
        QWidget *window = app->windows().window(id);
        return window ? window->findChild<View *>() : nullptr;
    }

    // Chooses a tool in the Home window's sidebar and returns the view it shows.
    template <class View> View *homeDetail(ui::HomeView *homeView, home::Feature feature) {
        // The sidebar row is the feature's position in allFeatures(), so the rows must follow that
        // order. For example, a feature listed third selects row 2. qobject_cast yields nullptr
        // when the detail shown is some other view type.
        const auto &all = home::allFeatures();
        homeView->sidebar()->setCurrentRow(
            static_cast<int>(std::find(all.begin(), all.end(), feature) - all.begin()));
        return qobject_cast<View *>(homeView->currentDetail());
    }

    // This polls for up to 20 s until the scan has finished and the first category holds exactly
    // one folder, which is the build folder seeded in the constructor.
    bool scanned() {
        return QTest::qWaitFor(
            [&] {
                const auto &clean = app->runtime().state().cleanForDeveloper;
                return !clean.fetching && clean.items[0].folders.size() == 1;
            },
            20000);
    }

    // `dir` holds the config and data folders, and the trash ends up under its data folder. `home`
    // stands in for the user's home.
    testing::TempDir dir, home;
    testing::LocalServer site;
    testing::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    // Error-code lookups go to the local server, which answers from the fixture page routed in the
    // constructor.
    testing::ScopedEnv siteEnv{queryerrorcode::kSiteURLVariable, site.base().c_str()};
    // The language server's release check asks this server, never the real one.
    testing::ScopedEnv githubAPI{"TARNWICK_GITHUB_API_URL", site.base().c_str()};
    // Requests to the local server must bypass any proxy set in the environment.
    testing::ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    // The app and the test share this store, so the test can read what the app saves.
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::unique_ptr<Application> app;
};

TEST_F(ToolWindowsTest, TheCleanUpWindowScansHomeAndCleansToTheTrashAndHomeShowsTheSameState) {
    auto *clean = open<ui::CleanForDeveloperView>(menu::kCleanWindow);
    ASSERT_TRUE(clean);
    EXPECT_EQ(app->windows().window(menu::kCleanWindow)->windowTitle(), "Clean For Developer");
    ASSERT_TRUE(scanned());
    ASSERT_EQ(clean->folderRows().size(), 1u);
    EXPECT_EQ(clean->folderRows()[0]->title(), "Tarnwick-abc");
    // Row 6 is the archives category. The 1200-byte archive seeded in the constructor keeps its
    // size from reading as zero.
    EXPECT_EQ(clean->categoryRow(6)->title(), "Archives");
    EXPECT_NE(clean->categoryRow(6)->sizeLabel()->text(), "Zero KB");

    // Trashing runs asynchronously. The row list only empties once the store reports the folder
    // gone.
    QTest::mouseClick(clean->folderRows()[0]->trashButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clean->folderRows().empty(); }, 20000));
    const auto cleaned = app->runtime().state().cleanForDeveloper.cleanedSize;
    // The removed folder contains the 4000-byte seeded file, and the cleaned total must be above
    // that.
    EXPECT_GT(cleaned, 4000u);
    // The total is stored on the main thread right after it changed.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The saved value is a 64-bit integer, so the unsigned total is cast before comparing.
            return settings->getInt(cleanfordeveloper::kTotalSizeKey, 0) ==
                   static_cast<std::int64_t>(cleaned);
        },
        10000));
    // The trash follows the freedesktop layout under XDG_DATA_HOME, keeping the folder's inner
    // path below Trash/files.
    EXPECT_TRUE(std::filesystem::exists(dir / "data/Trash/files/Tarnwick-abc/Build/app"));
    EXPECT_FALSE(std::filesystem::exists(home / "Library/Developer/Xcode/DerivedData/Tarnwick-abc"));

    // Home's clean-up shows the same total; showing it scans again.
    auto *homeView = open<ui::HomeView>(home::kHomeWindow);
    ASSERT_TRUE(homeView);
    auto *inHome = homeDetail<ui::CleanForDeveloperView>(homeView, home::Feature::clean);
    ASSERT_TRUE(inHome);
    // This is a separate widget from the menu window's view, so matching totals come from the
    // shared store and not from a shared widget.
    EXPECT_NE(inHome, clean);
    EXPECT_EQ(inHome->totalLabel()->text(), clean->totalLabel()->text());
    // Showing the view starts a new scan, and the screenshot waits until that scan ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->runtime().state().cleanForDeveloper.fetching; }, 20000));
    testing::saveScreenshot(app->windows().window(home::kHomeWindow), "home_clean");
}

TEST_F(ToolWindowsTest, TheLookupWindowShowsTheSitesRowsAndHomeTheSameTable) {
    auto *query = open<ui::QueryErrorCodeView>(menu::kQueryWindow);
    ASSERT_TRUE(query);
    EXPECT_EQ(app->windows().window(menu::kQueryWindow)->windowTitle(), "Query Error Code");
    // The credit shows whatever base URL the environment variable gave, here the local server.
    EXPECT_EQ(query->credit()->text().toStdString(), "Thanks to " + site.base());
    query->codeField()->setFocus();
    QTest::keyClicks(query->codeField(), "-999");
    QTest::keyClick(query->codeField(), Qt::Key_Return);
    // Return sends the query, and the fixture page holds two result rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return query->rowCount() == 2; }, 20000));
    // Exactly one request reached the server for the one query.
    EXPECT_EQ(site.requests().size(), 1u);
    testing::saveScreenshot(app->windows().window(menu::kQueryWindow), "query_window");

    auto *homeView = open<ui::HomeView>(home::kHomeWindow);
    auto *inHome = homeDetail<ui::QueryErrorCodeView>(homeView, home::Feature::queryErrorCode);
    ASSERT_TRUE(inHome);
    // Home's view is built from the same state, so it starts with the code already typed and the
    // rows already found.
    EXPECT_EQ(inHome->codeField()->text(), "-999");
    EXPECT_EQ(inHome->rowCount(), 2);
}

TEST_F(ToolWindowsTest, HomesTextToolsWorkAndKeepTheirTextWhenHomeOpensAgain) {
    auto *homeView = open<ui::HomeView>(home::kHomeWindow);
    ASSERT_TRUE(homeView);
    auto *regex = homeDetail<ui::RegexTesterView>(homeView, home::Feature::regexTester);
    ASSERT_TRUE(regex);
    // Nothing is typed, so the three matches come from the tester's initial content.
    ASSERT_TRUE(QTest::qWaitFor([&] { return regex->countLabel()->text() == "3 match(es)"; }, 10000));
    EXPECT_EQ(regex->highlightedSpans().size(), 3u);
    testing::saveScreenshot(app->windows().window(home::kHomeWindow), "home_regex_tester");

    auto *convert = homeDetail<ui::TextConvertView>(homeView, home::Feature::textConvert);
    ASSERT_TRUE(convert);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !convert->outputEditor()->shownText().isEmpty(); }, 10000));
    // The converter shows output for its initial input without any typing.
    EXPECT_EQ(convert->outputEditor()->shownText(),
              "116, 101, 120, 116, 32, 99, 111, 110, 118, 101, 114, 116");
    convert->useHexToggle()->click();
    // This replaces the whole input, from offset 0 to its size. In hex each character becomes its
    // code, so 'a' gives 61.
    convert->inputEditor()->replace(0, convert->inputEditor()->size(), u"abc");
    ASSERT_TRUE(QTest::qWaitFor([&] { return convert->outputEditor()->shownText() == "61, 62, 63"; }, 10000));
    testing::saveScreenshot(app->windows().window(home::kHomeWindow), "home_text_convert");

    // Closing Home and opening it again shows the same tool with the same text.
    app->windows().window(home::kHomeWindow)->close();
    homeView = open<ui::HomeView>(home::kHomeWindow);
    ASSERT_TRUE(homeView);
    auto *again = qobject_cast<ui::TextConvertView *>(homeView->currentDetail());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->inputEditor()->toPlainText(), "abc");
    EXPECT_TRUE(again->useHexToggle()->isChecked());
}

} // namespace
} // namespace tw::app

namespace tw::app {
namespace {

TEST_F(ToolWindowsTest, SettingsInTheirWindowAndInHomeShowOneState) {
    auto *window = open<ui::PreferenceView>(ui::QtWindowOpener::kSettingsWindow);
    ASSERT_TRUE(window);
    auto *homeView = open<ui::HomeView>(home::kHomeWindow);
    ASSERT_TRUE(homeView);
    auto *inHome = homeDetail<ui::PreferenceView>(homeView, home::Feature::setting);
    ASSERT_TRUE(inHome);

    // This assumes automatic update checks start on. One click turns them off in the store, and
    // Home's switch follows without being touched.
    window->generalView()->autoCheckSwitch()->click();
    EXPECT_FALSE(app->runtime().state().preference.general.autoCheckUpdate);
    EXPECT_FALSE(inHome->generalView()->autoCheckSwitch()->isChecked());

    // The Copilot pane looks for `node` when it appears.
    window->tabs()->setCurrentWidget(window->copilotView());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !app->runtime().state().preference.copilot.fetchingNodePath; }, 20000));
    EXPECT_FALSE(app->runtime().state().preference.copilot.nodePaths.empty());
    EXPECT_EQ(window->copilotView()->stepText()->text(), "Not Install");
    // A few passes of the event loop let the pane's layout settle before its width is measured.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    // Nothing of the pane is cut off at the window's edge.
    EXPECT_GE(window->copilotView()->width(), window->copilotView()->minimumSizeHint().width());
    testing::saveScreenshot(app->windows().window(ui::QtWindowOpener::kSettingsWindow),
                            "settings_window_copilot");
}

// The heap in use, by the C library's count.
std::size_t heapInUse() {
    // This is glibc's count: bytes in use from the arena plus bytes in mmapped blocks.
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Opening Home (the show action, as the shortcut and the menu send it) and closing it gives back
// what the window took: 200 cycles leave the heap where a few cycles had it.
TEST_F(ToolWindowsTest, OpeningAndClosingHomeKeepsNothing) {
    // Each cycle opens Home through the store action, waits for the window, closes it, and forces
    // deferred deletes so that objects freed with deleteLater are gone before anything is
    // measured. An ASSERT here only returns from the lambda.
    auto cycle = [&] {
        app->store().send(Action(home::Action(home::act::Show{})));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app->windows().window(home::kHomeWindow) != nullptr; }, 20000));
        QWidget *window = app->windows().window(home::kHomeWindow);
        QApplication::processEvents();
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        ASSERT_FALSE(app->windows().window(home::kHomeWindow));
    };
    // The warm-up cycles let one-time allocations happen before the baseline is read.
    for (int i = 0; i < 20; ++i)
        cycle();
    ::malloc_trim(0);
    const std::size_t before = heapInUse();
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i)
        cycle();
    ::malloc_trim(0);
    const std::size_t after = heapInUse();
    // For example, 400 kB of growth over 200 cycles is 2048 bytes each, which is exactly the limit
    // and fails.
    const double perCycle = (double(after) - double(before)) / kCycles;
    std::cout << "heap " << before / 1024 << " kB -> " << after / 1024 << " kB after " << kCycles
              << " cycles: " << perCycle << " bytes each\n";
    // A window's worth (tens of kB) each time would show as megabytes; allocator noise is far below.
    EXPECT_LT(perCycle, 2048.0);
}

} // namespace
} // namespace tw::app
