/*
 * Drives the developer clean-up reducer through a TestStore backed by a fake that plays the disk,
 * the analytics sink and the URL opener at once. The tests assert each action the reducer receives
 * and the state change each one makes. Fixture puts the single FakeDisk into three of the Deps
 * slots next to in-memory settings. receiveCategory spells out the fixed series of updates a scan
 * emits for one category. The tests cover the starting state, scan order and logging, replacing
 * and cancelling a scan, clamping the selection, removals that succeed or fail, and revealing a
 * folder.
 */
#include "features/cleanfordeveloper/CleanForDeveloperFeature.h"

#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

using namespace tw::cleanfordeveloper;
using tw::testing::TestStore;

namespace {

// Gives every folder a default Date, so the Folder values compared in received actions never
// depend on modification times.
Folder folder(std::string title, std::string path, std::uint64_t size) {
    return {std::move(title), std::move(path), size, Date{}};
}

// The disk as the clean-up sees it: folder lists per category, removals recorded, some refused,
// and the first listing of Derived Data held until the test lets it go.
struct FakeDisk : CacheCleaner, tw::Analytics, tw::UrlOpener {
    // Guards every field. folders is shown running on another thread while the test thread keeps
    // sending actions and reading the records.
    std::mutex mutex;
    std::map<SideBar, std::vector<Folder>> lists;
    std::vector<std::string> removed;
    std::vector<std::string> events;
    std::vector<std::string> opened;
    // A folder with this path fails to remove with an error message, and nothing is added to
    // removed.
    std::string refuse;
    // Read and cleared in one exchange, so only the first folders call holds. Each promise can be
    // set once, so a fixture can hold only once.
    bool holdFirstListing = false;
    std::promise<void> listingStarted, releaseListing;

    // The wait happens outside the lock, so logEvent and the other calls are not blocked while the
    // listing is held. A category with no entry in lists returns an empty vector.
    std::vector<Folder> folders(SideBar s) override {
        bool hold;
        {
            std::lock_guard lock(mutex);
            hold = std::exchange(holdFirstListing, false);
        }
        if (hold) {
            listingStarted.set_value();
            releaseListing.get_future().wait();
        }
        std::lock_guard lock(mutex);
        auto it = lists.find(s);
        return it == lists.end() ? std::vector<Folder>{} : it->second;
    }
    tw::Result<void, std::string> remove(SideBar s, const Folder &f) override {
        std::lock_guard lock(mutex);
        if (f.path == refuse)
            return tw::fail(f.path + ": No such file or directory");
        // Records the category title and the path, for example "Derived Data:/d/A".
        removed.push_back(std::string(title(s)) + ":" + f.path);
        return {};
    }
    // Adds one entry per parameter, written as "name key=value". An event with no parameters
    // leaves no trace.
    void logEvent(const std::string &name, const std::map<std::string, std::string> &parameters) override {
        std::lock_guard lock(mutex);
        for (const auto &[key, value] : parameters)
            events.push_back(name + " " + key + "=" + value);
    }
    void open(const std::string &url) override {
        std::lock_guard lock(mutex);
        opened.push_back(url);
    }
};

struct Fixture {
    FakeDisk disk;
    tw::MemorySettings settings;
    // The disk fills the cleaner, analytics and opener slots. deps only points at the fields
    // declared above it.
    Deps deps{&disk, &settings, &disk, &disk};
    std::unique_ptr<TestStore<State, Action>> store;

    explicit Fixture(State start = State{}) {
        // The lambda captures this, so reduce always sees this fixture's deps. A Fixture must
        // therefore stay where it was built.
        store = std::make_unique<TestStore<State, Action>>(
            start, [this](State &s, const Action &a) { return reduce(s, a, deps); });
    }

    // Receives what a scan sends for category i, whose folders are `list`.
    void receiveCategory(std::size_t i, const std::vector<Folder> &list, bool selected) {
        // The category total is the sum of its folders, for example 300 + 20 = 320 for the two
        // Derived Data folders in the scan test.
        std::uint64_t size = 0;
        for (const auto &f : list)
            size += f.size;
        // Per category, the order is: fetching turns on, fetching turns off, the size arrives, the
        // folders arrive, and the size arrives again with no change. The selection update comes
        // only for the selected category.
        store->receive(upd::ItemFetching{i, true}, [i](State &s) { s.items[i].fetching = true; });
        store->receive(upd::ItemFetching{i, false}, [i](State &s) { s.items[i].fetching = false; });
        store->receive(upd::ItemSize{i, size}, [i, size](State &s) { s.items[i].size = size; });
        store->receive(upd::ItemFolders{i, list}, [i, list](State &s) { s.items[i].folders = list; });
        store->receive(upd::ItemSize{i, size});
        if (selected)
            store->receive(upd::SelectedIndex{static_cast<std::int64_t>(i)});
    }
};

TEST(CleanForDeveloperFeature, StartsWithEightEmptyCategoriesAndTheStoredTotal) {
    tw::MemorySettings settings;
    // A stored integer is read back as the cleaned total. A value that is not an integer, such as
    // "many", gives 0.
    settings.setInt(kTotalSizeKey, 350);
    const State s = defaultState(settings);
    ASSERT_EQ(s.items.size(), 8u);
    EXPECT_EQ(s.items[2], Item{SideBar::runtimes});
    EXPECT_EQ(s.items[7].sidebar, SideBar::documents);
    EXPECT_EQ(s.cleanedSize, 350u);
    settings.setString(kTotalSizeKey, "many");
    EXPECT_EQ(defaultState(settings).cleanedSize, 0u);
}

TEST(CleanForDeveloperFeature, ScansEveryCategoryInOrder) {
    State start;
    // The start selection of 3 is why receiveCategory expects SelectedIndex only for the fourth
    // category.
    start.selectedIndex = 3;
    Fixture f(start);
    f.disk.lists[SideBar::derivedData] = {folder("App", "/d/App", 300), folder("Lib", "/d/Lib", 20)};
    f.disk.lists[SideBar::simulators] = {folder("iPhone 15 (iOS 17.2)", "/s/A1", 5000)};
    // A copy, because operator[] below inserts missing categories into the map. Working on a copy
    // leaves alone the map that folders reads on the other thread.
    auto lists = f.disk.lists;
    f.store->send(act::FetchSize{}, [](State &s) { s.fetching = true; });
    for (std::size_t i = 0; i < 8; ++i)
        f.receiveCategory(i, lists[kSideBars[i]], i == 3);
    f.store->receive(upd::Fetching{false}, [](State &s) { s.fetching = false; });
}

// Coming on screen and "Start Scan" both scan; each is logged as what it is.
TEST(CleanForDeveloperFeature, ShowingAndTheScanButtonScanAndAreLoggedApart) {
    // Both actions start a scan. Showing the screen logs two events, while the button logs one.
    const std::vector<std::pair<Action, std::vector<std::string>>> cases{
        {act::ScreenShown{},
         {"screen_view screen_name=show.clean", "select_content item_id=click.clean.autoScan"}},
        {act::Scan{}, {"select_content item_id=click.clean.scan"}},
    };
    for (const auto &[action, logged] : cases) {
        Fixture f;
        f.store->send(action, [](State &s) { s.fetching = true; });
        for (std::size_t i = 0; i < 8; ++i)
            f.receiveCategory(i, {}, i == 0);
        f.store->receive(upd::Fetching{false}, [](State &s) { s.fetching = false; });
        f.store->finish();
        EXPECT_EQ(f.disk.events, logged);
    }
}

// The first scan is held inside its first listing while a second FetchSize arrives. That second
// FetchSize changes nothing, since fetching is already true. After the release, the test expects a
// single complete series of category updates.
TEST(CleanForDeveloperFeature, ASecondScanReplacesTheFirst) {
    Fixture f;
    f.disk.holdFirstListing = true;
    f.disk.lists[SideBar::derivedData] = {folder("App", "/d/App", 300)};
    auto lists = f.disk.lists;
    f.store->send(act::FetchSize{}, [](State &s) { s.fetching = true; });
    f.store->receive(upd::ItemFetching{0, true}, [](State &s) { s.items[0].fetching = true; });
    f.disk.listingStarted.get_future().wait();
    f.store->send(act::FetchSize{});
    f.disk.releaseListing.set_value();
    for (std::size_t i = 0; i < 8; ++i)
        f.receiveCategory(i, lists[kSideBars[i]], i == 0);
    f.store->receive(upd::Fetching{false}, [](State &s) { s.fetching = false; });
}

// Cancelling while category 0 is being listed clears fetching overall. items[0].fetching stays
// true because the cancelled job never sends its closing update.
TEST(CleanForDeveloperFeature, CancellingAScanLeavesTheCategoryUnderWayMarked) {
    Fixture f;
    f.disk.holdFirstListing = true;
    f.store->send(act::FetchSize{}, [](State &s) { s.fetching = true; });
    f.store->receive(upd::ItemFetching{0, true}, [](State &s) { s.items[0].fetching = true; });
    f.disk.listingStarted.get_future().wait();
    f.store->send(act::CancelFetch{});
    f.store->receive(upd::Fetching{false}, [](State &s) { s.fetching = false; });
    f.disk.releaseListing.set_value();
    f.store->finish();
    EXPECT_TRUE(f.store->state().items[0].fetching);
}

TEST(CleanForDeveloperFeature, SelectionIsClampedToTheCategories) {
    Fixture f;
    // -3 leaves the state unchanged, 99 becomes 7 (the last of eight indices), and 2 is taken as
    // given.
    f.store->send(upd::SelectedIndex{-3});
    f.store->send(upd::SelectedIndex{99}, [](State &s) { s.selectedIndex = 7; });
    f.store->send(upd::SelectedIndex{2}, [](State &s) { s.selectedIndex = 2; });
}

// a and b share a title, so the row removed is found by path. Removing a: the total becomes 100
// and the category size 357 - 100 = 257. Removing b: the total becomes 100 + 250 = 350 and the
// size 257 - 250 = 7.
TEST(CleanForDeveloperFeature, ARemovalTakesItsRowByPathAndAddsToTheStoredTotal) {
    const auto a = folder("Same", "/d/A", 100), b = folder("Same", "/d/B", 250),
               c = folder("Other", "/d/C", 7);
    State start;
    start.items[0].folders = {b, a, c};
    start.items[0].size = 357;
    Fixture f(start);

    f.store->send(upd::Trash{a});
    f.store->receive(upd::Trashed{0, a, true});
    f.store->receive(upd::ItemFolders{0, {b, c}}, [&](State &s) { s.items[0].folders = {b, c}; });
    f.store->receive(upd::CleanedSize{100}, [](State &s) { s.cleanedSize = 100; });
    f.store->receive(upd::ItemSize{0, 257}, [](State &s) { s.items[0].size = 257; });

    f.store->send(upd::Trash{b});
    f.store->receive(upd::Trashed{0, b, true});
    f.store->receive(upd::ItemFolders{0, {c}}, [&](State &s) { s.items[0].folders = {c}; });
    f.store->receive(upd::CleanedSize{350}, [](State &s) { s.cleanedSize = 350; });
    f.store->receive(upd::ItemSize{0, 7}, [](State &s) { s.items[0].size = 7; });
    f.store->finish();

    EXPECT_EQ(f.disk.removed, (std::vector<std::string>{"Derived Data:/d/A", "Derived Data:/d/B"}));
    EXPECT_EQ(f.disk.events,
              (std::vector<std::string>{"select_content item_id=click.clean.clean.Derived Data",
                                        "select_content item_id=click.clean.clean.Derived Data"}));
    // the total survives a restart
    EXPECT_EQ(defaultState(f.settings).cleanedSize, 350u);
}

// A refused removal sends only the failed Trashed. The rows and total stay, and nothing is written
// to settings.
TEST(CleanForDeveloperFeature, AFailedRemovalKeepsItsRowAndTheTotal) {
    const auto gone = folder("Gone", "/d/Gone", 100);
    State start;
    start.items[0].folders = {gone};
    start.cleanedSize = 5;
    Fixture f(start);
    f.disk.refuse = "/d/Gone";
    f.store->send(upd::Trash{gone});
    f.store->receive(upd::Trashed{0, gone, false});
    f.store->finish();
    EXPECT_TRUE(f.settings.values.empty());
}

// For the runtime category, the path holds an identifier, and the folder is handed to remove with
// that identifier. The final size update matches the default size of 0, so no state change is
// expected.
TEST(CleanForDeveloperFeature, RemovesRuntimesOfTheRuntimeCategoryByIdentifier) {
    const auto runtime = folder("iOS 17.0 (21A328)", "7E5C8A21", 7000);
    State start;
    start.selectedIndex = 2;
    start.items[2].folders = {runtime};
    Fixture f(start);
    f.store->send(upd::Trash{runtime});
    f.store->receive(upd::Trashed{2, runtime, true});
    f.store->receive(upd::ItemFolders{2, {}}, [](State &s) { s.items[2].folders.clear(); });
    f.store->receive(upd::CleanedSize{7000}, [](State &s) { s.cleanedSize = 7000; });
    f.store->receive(upd::ItemSize{2, 0});
    f.store->finish();
    EXPECT_EQ(f.disk.removed, (std::vector<std::string>{"Runtimes:7E5C8A21"}));
}

TEST(CleanForDeveloperFeature, RevealOpensTheFolderInTheFileManager) {
    State start;
    start.selectedIndex = 6;
    Fixture f(start);
    // The space and the '#' in the path are percent-encoded as %20 and %23, and the resulting file
    // URL gets a trailing slash.
    f.store->send(upd::Reveal{folder("2024-01-01", "/home/u/Library/Developer/Xcode/Archives/My App #1", 1)});
    f.store->finish();
    EXPECT_EQ(f.disk.opened,
              (std::vector<std::string>{"file:///home/u/Library/Developer/Xcode/Archives/My%20App%20%231/"}));
    EXPECT_EQ(f.disk.events,
              (std::vector<std::string>{"select_content item_id=click.clean.reveal.Archives"}));
}

} // namespace
