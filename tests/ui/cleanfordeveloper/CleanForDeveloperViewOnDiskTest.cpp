// The clean-up window over a real folder tree, a real Trash and a stand-in `xcrun`.
#include "ui/cleanfordeveloper/CleanForDeveloperView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "base/ByteCount.h"
#include "features/cleanfordeveloper/LiveCacheCleaner.h"
#include "testing/StandInXcrun.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace cfd = cleanfordeveloper;
namespace fs = std::filesystem;

// Joins each row's title and size text with a space, so one comparison checks both the order of
// the rows and the size each shows, e.g. "Small-1 10 bytes".
QStringList titles(const std::vector<CleanFolderRow *> &rows) {
    QStringList out;
    for (auto *r : rows)
        out << r->title() + " " + r->sizeText();
    return out;
}

// The clean-up window over the cleaner of `home` (its Trash in `data`) and `settings`, as the
// application makes it; shown, so its scan has started.
struct CleanWindow {
    // Members are built in declaration order: the cleaner over home with its Trash under data,
    // then deps pointing at the cleaner, settings and analytics, then the store whose reducer
    // closes over deps, then the view on that store. Showing the view sends the screen-shown
    // action, so a scan is already running when the constructor returns.
    CleanWindow(const fs::path &home, const fs::path &data, Settings &settings)
        : cleaner(home.string(), data), deps{&cleaner, &settings, &analytics, nullptr},
          store(cfd::defaultState(settings),
                [this](cfd::State &s, const cfd::Action &a) { return cfd::reduce(s, a, deps); }),
          view(store.store()) {
        view.resize(700, 480);
        view.show();
    }
    cfd::LiveCacheCleaner cleaner;
    // Collects the analytics events, which the first test compares in order at its end.
    testing::Journal journal;
    testing::FakeAnalytics analytics{journal};
    // Declared after cleaner and analytics and before store, because deps takes their addresses
    // and the store's reducer reads deps.
    cfd::Deps deps;
    testing::TestStore<cfd::State, cfd::Action> store;
    CleanForDeveloperView view;
};

TEST(CleanForDeveloperViewOnDisk, AScanShowsSizesLargestFirstAndACleanMovesAFolderToTheTrash) {
    testing::qtApp();
    testing::TempDir home, data;
    // The image is a real file of 6000 bytes; category row 2 later reads it as "6 KB".
    const auto image = home.write("images/runtime.dmg", std::string(6000, 'r'));
    // The first JSON lists one runtime whose path is the image above; its build "21A328" reappears
    // in the row title.
    testing::StandInXcrun xcrun(
        R"({"X": {"identifier": "RUNTIME-1", "build": "21A328", "path": ")" + image.string() +
            R"(", "runtimeIdentifier": "com.apple.CoreSimulator.SimRuntime.iOS-17-0"}})",
        "{}");
    // Small-1 holds 10 bytes, and Big-2 holds 3000 + 2000 bytes spread over a sub-folder, so Big-2
    // must sort first.
    home.write("Library/Developer/Xcode/DerivedData/Small-1/a", std::string(10, 'a'));
    home.write("Library/Developer/Xcode/DerivedData/Big-2/b", std::string(3000, 'b'));
    home.write("Library/Developer/Xcode/DerivedData/Big-2/more/c", std::string(2000, 'c'));

    MemorySettings settings;
    // A total already stored under kTotalSizeKey makes the label start at "1 KB", and the clean
    // later adds to it.
    settings.setInt(cfd::kTotalSizeKey, 1000); // cleaned before
    CleanWindow w(home.path(), data.path(), settings);
    auto &store = w.store;
    auto &view = w.view;
    ASSERT_TRUE(store.state().fetching);
    // The scan starts on show, so fetching is true at once; settle waits until the reducer clears
    // it.
    ASSERT_TRUE(testing::settle(store, [&] { return !store.state().fetching; }));

    // Derived Data: the folders' sizes include the sub-folder's own entry, so read them from the
    // disk rather than guess a file system's directory size.
    const auto big = cfd::sizeOf((home / "Library/Developer/Xcode/DerivedData/Big-2").string());
    const auto small = cfd::sizeOf((home / "Library/Developer/Xcode/DerivedData/Small-1").string());
    // Big-2's files alone hold 5000 bytes, so its measured size must be larger than that.
    ASSERT_GT(big, 5000u);
    // Category 0's label is the sum of both folders, e.g. big plus 10.
    EXPECT_EQ(view.categoryRow(0)->sizeLabel()->text().toStdString(), formatByteCount(big + small));
    EXPECT_EQ(titles(view.folderRows()),
              (QStringList{QString::fromStdString("Big-2 " + formatByteCount(big)), "Small-1 10 bytes"}));
    EXPECT_EQ(view.totalLabel()->text(), "You already cleaned 1 KB");
    EXPECT_EQ(view.categoryRow(2)->sizeLabel()->text(), "6 KB");
    EXPECT_TRUE(view.scanButton()->isEnabled());
    testing::screenshot(&view, "clean_view_scanned");

    // The runtime is listed from `xcrun`, with no folder to reveal.
    view.sidebar()->setCurrentRow(2);
    store.skipReceivedActions();
    ASSERT_EQ(view.folderRows().size(), 1u);
    EXPECT_EQ(view.folderRows()[0]->title(), "iOS 17.0 (21A328)");
    EXPECT_EQ(view.folderRows()[0]->revealButton(), nullptr);

    view.sidebar()->setCurrentRow(0);
    store.skipReceivedActions();
    // Row 0 is Big-2, the largest. The settle waits until cleanedSize has grown from 1000 by
    // Big-2's measured size.
    QTest::mouseClick(view.folderRows()[0]->trashButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::settle(store, [&] { return store.state().cleanedSize == 1000 + big; }));
    EXPECT_EQ(titles(view.folderRows()), QStringList{"Small-1 10 bytes"});
    EXPECT_EQ(view.categoryRow(0)->sizeLabel()->text(), "10 bytes");
    EXPECT_EQ(view.totalLabel()->text().toStdString(), "You already cleaned " + formatByteCount(1000 + big));
    EXPECT_FALSE(fs::exists(home / "Library/Developer/Xcode/DerivedData/Big-2"));
    // The Trash keeps the folder's tree under data/Trash/files, so the deepest file reads back
    // unchanged.
    EXPECT_EQ(testing::TempDir::read(data / "Trash/files/Big-2/more/c"), std::string(2000, 'c'));
    // The new total is also written to the settings, not only to the state.
    EXPECT_EQ(settings.getInt(cfd::kTotalSizeKey, 0), static_cast<std::int64_t>(1000 + big));
    testing::screenshot(&view, "clean_view_cleaned");

    view.hide();
    // Hiding sends a cancel; waiting for fetching to clear lets it finish before the journal is
    // read.
    ASSERT_TRUE(testing::settle(store, [&] { return !store.state().fetching; }));
    // Three events, in order: the screen view, the automatic scan on show, and the clean named by
    // its category.
    EXPECT_EQ(w.journal.entries(),
              (std::vector<std::string>{"log screen_view screen_name=show.clean",
                                        "log select_content item_id=click.clean.autoScan",
                                        "log select_content item_id=click.clean.clean.Derived Data"}));
    store.finish();
}

// Three empty cases, each with its own note: Derived Data exists but is empty, Device Support is
// absent, and the JSON lists no runtime.
TEST(CleanForDeveloperViewOnDisk, AnEmptyCategorySaysWhatTheScanFoundInTheCleanersHome) {
    testing::qtApp();
    testing::TempDir home, data;
    testing::StandInXcrun xcrun("{}", "{}");
    fs::create_directories(home / "Library/Developer/Xcode/DerivedData");
    MemorySettings settings;
    CleanWindow w(home.path(), data.path(), settings);
    auto &store = w.store;
    auto &view = w.view;
    ASSERT_TRUE(testing::settle(store, [&] { return !store.state().fetching; }));
    // An existing but empty folder is named by its path, with the home written as "~".
    EXPECT_EQ(view.foldersNote()->text(), "~/Library/Developer/Xcode/DerivedData holds nothing to clean.");
    view.sidebar()->setCurrentRow(1);
    store.skipReceivedActions();
    EXPECT_EQ(view.foldersNote()->text(),
              "~/Library/Developer/Xcode/iOS DeviceSupport does not exist: nothing to clean.");
    view.sidebar()->setCurrentRow(2);
    store.skipReceivedActions();
    // An empty runtime list gives a note that names runtimes instead of a path.
    EXPECT_EQ(view.foldersNote()->text(), "No simulator runtime is installed.");
    view.hide();
    ASSERT_TRUE(testing::settle(store, [&] { return !store.state().fetching; }));
    // Drops the actions left over from hiding, so finish sees none still pending.
    store.skipReceivedActions();
    store.finish();
}

} // namespace
} // namespace tw::ui
