/*
 * Runs the clean-up reducer against LiveCacheCleaner rooted in temporary home and data folders,
 * with StandInXcrun answering runtime queries. Scans therefore read real files, and removals
 * really move them into the data folder's Trash. scan sends FetchSize, then pumps the scheduler
 * and skips received actions until fetching clears. The tests then check the resulting state, the
 * Trash contents, the stored total, the journal and the calls made to the tool.
 */
#include "features/cleanfordeveloper/LiveCacheCleaner.h"
#include "testing/StandInXcrun.h"

#include "testing/Fakes.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tw::cleanfordeveloper;
namespace fs = std::filesystem;

namespace {

// A scan and removals against a real folder tree, a real Trash and a stand-in `xcrun`.
class CleanUpOnDisk : public ::testing::Test {
protected:
    // Members initialise in declaration order. The folders must exist before cleaner takes their
    // paths, and deps before the store's reducer uses it. The opener slot is null, and no test
    // here reveals a folder.
    tw::testing::TempDir home, data;
    tw::MemorySettings settings;
    tw::testing::Journal journal;
    tw::testing::FakeAnalytics analytics{journal};
    LiveCacheCleaner cleaner{home.path().string(), data.path()};
    Deps deps{&cleaner, &settings, &analytics, nullptr};
    tw::testing::TestStore<State, Action> store{
        State{}, [this](State &s, const Action &a) { return reduce(s, a, deps); }};

    void scan() {
        store.send(act::FetchSize{}, [](State &s) { s.fetching = true; });
        // Polls in steps of 100 ms for up to 20 seconds. A scan still fetching at the deadline
        // fails the assertion below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (store.state().fetching && std::chrono::steady_clock::now() < deadline) {
            store.scheduler().waitForWork(std::chrono::milliseconds(100));
            store.skipReceivedActions();
        }
        ASSERT_FALSE(store.state().fetching);
    }
};

TEST_F(CleanUpOnDisk, ScansLargestFirstAndMovesAFolderToTheTrash) {
    // The 6000-byte image becomes the runtime's size. The runtime identifier and build give it the
    // title "iOS 17.0 (21A328)".
    const auto image = home.write("images/runtime.dmg", std::string(6000, 'r'));
    tw::testing::StandInXcrun xcrun(
        R"({"X": {"identifier": "RUNTIME-1", "build": "21A328", "path": ")" + image.string() +
            R"(", "runtimeIdentifier": "com.apple.CoreSimulator.SimRuntime.iOS-17-0"}})",
        "{}");
    home.write("Library/Developer/Xcode/DerivedData/Small-1/a", std::string(10, 'a'));
    // The larger Big-2 (3000 bytes) must list before Small-1 (10 bytes), and the category totals
    // 3010.
    home.write("Library/Developer/Xcode/DerivedData/Big-2/b", std::string(3000, 'b'));
    scan();

    const auto &derived = store.state().items[0];
    ASSERT_EQ(derived.folders.size(), 2u);
    EXPECT_EQ(derived.folders[0].title, "Big-2");
    EXPECT_EQ(derived.folders[1].title, "Small-1");
    EXPECT_EQ(derived.size, 3010u);
    const auto &runtimes = store.state().items[2];
    ASSERT_EQ(runtimes.folders.size(), 1u);
    EXPECT_EQ(runtimes.folders[0], (Folder{"iOS 17.0 (21A328)", "RUNTIME-1", 6000, Date{}}));

    // Copies: the store's state changes under the references as actions are received.
    const auto big = derived.folders[0];
    const auto small = derived.folders[1];
    // Removing Big-2 sets the total to 3000 and leaves the category at 3010 - 3000 = 10.
    store.send(upd::Trash{big});
    store.receive(upd::Trashed{0, big, true});
    store.receive(upd::ItemFolders{0, {small}},
                  [](State &s) { s.items[0].folders.erase(s.items[0].folders.begin()); });
    store.receive(upd::CleanedSize{3000}, [](State &s) { s.cleanedSize = 3000; });
    store.receive(upd::ItemSize{0, 10}, [](State &s) { s.items[0].size = 10; });
    store.finish();
    EXPECT_FALSE(fs::exists(big.path));
    // The Trash uses the freedesktop layout: the item goes under files/ and its record under info/
    // as a .trashinfo file.
    EXPECT_EQ(tw::testing::TempDir::read(data / "Trash/files/Big-2/b"), std::string(3000, 'b'));
    EXPECT_TRUE(fs::exists(data / "Trash/info/Big-2.trashinfo"));
    EXPECT_EQ(settings.getInt(kTotalSizeKey, 0), 3000);
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"log select_content item_id=click.clean.clean.Derived Data"}));
}

TEST_F(CleanUpOnDisk, DeletesARuntimeThroughTheToolAndKeepsRowsItCouldNotRemove) {
    // Neither runtime has a path, so both have size 0. The tool refuses to delete STUCK, which is
    // why its removal sends only a failed Trashed.
    tw::testing::StandInXcrun xcrun(R"({"A": {"identifier": "GOOD"}, "B": {"identifier": "STUCK"}})", "{}",
                                    "STUCK");
    scan();
    store.send(upd::SelectedIndex{2}, [](State &s) { s.selectedIndex = 2; });
    const auto good = store.state().items[2].folders[0], stuck = store.state().items[2].folders[1];
    store.send(upd::Trash{stuck});
    store.receive(upd::Trashed{2, stuck, false});
    store.send(upd::Trash{good});
    store.receive(upd::Trashed{2, good, true});
    store.receive(upd::ItemFolders{2, {stuck}}, [&](State &s) { s.items[2].folders = {stuck}; });
    // The total stays 0 because GOOD's size is 0.
    store.receive(upd::CleanedSize{0});
    store.receive(upd::ItemSize{2, 0});
    store.finish();
    // Each call is recorded with its arguments joined by '|'. The list call happens once during
    // the scan, and the deletes follow in the order they were asked for.
    EXPECT_EQ(xcrun.calls(),
              (std::vector<std::string>{"simctl|runtime|list|-j|", "simctl|runtime|delete|STUCK|",
                                        "simctl|runtime|delete|GOOD|"}));
}

TEST_F(CleanUpOnDisk, ALinkToAFolderElsewhereCountsAndGoesAsTheLinkItself) {
    tw::testing::StandInXcrun xcrun("{}", "{}");
    tw::testing::TempDir outside;
    outside.write("Project/big.bin", std::string(12000, 'p'));
    const fs::path link = home / "Library/Developer/Xcode/DerivedData/Linked";
    fs::create_directories(link.parent_path());
    fs::create_symlink(outside / "Project", link);
    // lstat gives a symlink's size as the byte length of its target path, so that length is what
    // the scan and the total count.
    const std::uint64_t linkSize = (outside / "Project").string().size();
    scan();

    ASSERT_EQ(store.state().items[0].folders.size(), 1u);
    const auto linked = store.state().items[0].folders[0];
    EXPECT_EQ(linked.title, "Linked");
    EXPECT_EQ(linked.size, linkSize);
    EXPECT_EQ(store.state().items[0].size, linkSize);

    store.send(upd::Trash{linked});
    store.receive(upd::Trashed{0, linked, true});
    store.receive(upd::ItemFolders{0, {}}, [](State &s) { s.items[0].folders.clear(); });
    store.receive(upd::CleanedSize{linkSize}, [&](State &s) { s.cleanedSize = linkSize; });
    store.receive(upd::ItemSize{0, 0}, [](State &s) { s.items[0].size = 0; });
    store.finish();
    // The link went to the Trash; what it pointed to is where it was, whole.
    EXPECT_TRUE(fs::is_symlink(data / "Trash/files/Linked"));
    // symlink_status checks for the link itself, since exists on the plain path would follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(tw::testing::TempDir::read(outside / "Project/big.bin"), std::string(12000, 'p'));
    EXPECT_EQ(settings.getInt(kTotalSizeKey, 0), static_cast<std::int64_t>(linkSize));
}

// Derived Data exists but is empty, Device Support is absent, and the tool reports no runtimes.
// Archives is made unreadable except under root, because root reads it anyway, so those checks run
// only for other users. Permissions are restored afterwards so the temporary folder can be
// deleted.
TEST_F(CleanUpOnDisk, AScanSaysWhyEachEmptyCategoryListsNothing) {
    tw::testing::StandInXcrun xcrun("{}", "{}");
    fs::create_directories(home / "Library/Developer/Xcode/DerivedData");
    home.write("Library/Developer/Xcode/Archives/App/x", "x");
    const bool root = ::geteuid() == 0;
    if (!root)
        fs::permissions(home / "Library/Developer/Xcode/Archives", fs::perms::none);
    scan();
    if (!root)
        fs::permissions(home / "Library/Developer/Xcode/Archives", fs::perms::owner_all);

    const auto &items = store.state().items;
    ASSERT_EQ(items[0].sidebar, SideBar::derivedData);
    EXPECT_EQ(items[0].emptiness, Emptiness::nothingToClean); // there, and empty
    ASSERT_EQ(items[1].sidebar, SideBar::deviceSupport);
    EXPECT_EQ(items[1].emptiness, Emptiness::missing);
    ASSERT_EQ(items[2].sidebar, SideBar::runtimes);
    EXPECT_EQ(items[2].emptiness, Emptiness::nothingToClean); // `xcrun` answered: none installed
    ASSERT_EQ(items[6].sidebar, SideBar::archives);
    if (!root) {
        EXPECT_TRUE(items[6].folders.empty());
        EXPECT_EQ(items[6].emptiness, Emptiness::unreadable);
    }
}

TEST_F(CleanUpOnDisk, RuntimesWithoutXcrunOnTheSearchPathSaySo) {
    // The test skips when either of these paths exists, since it controls only PATH.
    for (const char *prefixed : {"/opt/homebrew/bin/xcrun", "/usr/local/bin/xcrun"})
        if (fs::exists(prefixed))
            GTEST_SKIP() << prefixed << " is installed on this machine";
    tw::testing::TempDir bin;
    // PATH holds only an empty temporary folder. A file named xcrun without execute permission
    // still counts as absent, and owner_all makes it count.
    tw::testing::ScopedEnv path("PATH", bin.path().c_str());
    EXPECT_EQ(cleaner.whyEmpty(SideBar::runtimes), Emptiness::noXcrun);
    // Not executable is not there either.
    bin.write("xcrun", "#!/bin/sh\n");
    EXPECT_EQ(cleaner.whyEmpty(SideBar::runtimes), Emptiness::noXcrun);
    fs::permissions(bin / "xcrun", fs::perms::owner_all);
    EXPECT_EQ(cleaner.whyEmpty(SideBar::runtimes), Emptiness::nothingToClean);
}

} // namespace
