// The clean-up of developer caches: scans the eight categories with their sizes (cancellable),
// removes a chosen folder (to the Trash, or a simulator runtime through `xcrun`) and keeps the
// running total of bytes cleaned in the settings.
#pragma once

#include "base/Result.h"
#include "base/Signal.h"
#include "features/cleanfordeveloper/DeveloperCaches.h"
#include "features/shared/AnalyticsEvent.h"
#include "features/shared/Settings.h"
#include "features/shared/UrlOpener.h"
#include "store/Effect.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tw::cleanfordeveloper {

inline constexpr const char *kTotalSizeKey = "clean.for.developer.total.size";
inline constexpr const char *kFetchSizeId = "clean.fetch.size";

// Why a category lists no folder, as its last scan found.
enum class Emptiness {
    nothingToClean, // the folder is there and holds nothing (or its last folder was removed)
    missing,        // the category's folder does not exist
    unreadable,     // the category's folder cannot be listed
    noXcrun,        // runtimes: `xcrun` is not on the search path
};

struct Item {
    SideBar sidebar = SideBar::derivedData;
    std::vector<Folder> folders;                     // largest first
    Emptiness emptiness = Emptiness::nothingToClean; // what to say while `folders` is empty
    std::uint64_t size = 0;                          // sum of the folders' sizes as last reported
    bool fetching = false;                           // this category is being walked
    bool operator==(const Item &) const = default;
};

// Eight empty categories, in category order.
std::vector<Item> defaultItems();

struct State {
    std::vector<Item> items = defaultItems(); // one per category, in category order
    std::int64_t selectedIndex = 0;           // the category whose folders are shown
    bool fetching = false;                    // a scan is running
    std::uint64_t cleanedSize = 0;            // bytes removed since the program was first used
    bool operator==(const State &) const = default;
};

// Eight empty categories and the total stored in the settings (0 when missing or not a count).
State defaultState(Settings &settings);

namespace act {
// Sizes every category again.
struct FetchSize : Signal<FetchSize> {};
struct CancelFetch : Signal<CancelFetch> {};
// The clean-up came on screen: logged, and its automatic scan started.
struct ScreenShown : Signal<ScreenShown> {};
// The user's "Start Scan": logged, and a scan started.
struct Scan : Signal<Scan> {};
} // namespace act

namespace upd {
struct SelectedIndex {
    std::int64_t index;
    bool operator==(const SelectedIndex &) const = default;
};
struct ItemFetching {
    std::size_t index;
    bool on;
    bool operator==(const ItemFetching &) const = default;
};
struct ItemSize {
    std::size_t index;
    std::uint64_t size;
    bool operator==(const ItemSize &) const = default;
};
struct ItemFolders {
    std::size_t index;
    std::vector<Folder> folders;
    Emptiness emptiness = Emptiness::nothingToClean;
    bool operator==(const ItemFolders &) const = default;
};
struct Fetching {
    bool on;
    bool operator==(const Fetching &) const = default;
};
// The user asks to remove a folder of the selected category.
struct Trash {
    Folder folder;
    bool operator==(const Trash &) const = default;
};
// The user asks to see a folder in the file manager.
struct Reveal {
    Folder folder;
    bool operator==(const Reveal &) const = default;
};
struct CleanedSize {
    std::uint64_t size;
    bool operator==(const CleanedSize &) const = default;
};
// A removal of `folder` from the category at `index` has ended.
struct Trashed {
    std::size_t index;
    Folder folder;
    bool removed;
    bool operator==(const Trashed &) const = default;
};
} // namespace upd

using Action = std::variant<act::FetchSize, act::CancelFetch, act::ScreenShown, act::Scan, upd::SelectedIndex,
                            upd::ItemFetching, upd::ItemSize, upd::ItemFolders, upd::Fetching, upd::Trash,
                            upd::Reveal, upd::CleanedSize, upd::Trashed>;

// The disk work of the clean-up. Blocking; called on effect threads.
class CacheCleaner {
public:
    virtual ~CacheCleaner() = default;
    // The category's folders, largest first.
    virtual std::vector<Folder> folders(SideBar sidebar) = 0;
    // Why the category has no folder to list; asked only when folders() gave none.
    virtual Emptiness whyEmpty(SideBar) { return Emptiness::nothingToClean; }
    // Removes one folder of the category: a runtime through `xcrun`, anything else to the Trash.
    virtual Result<void, std::string> remove(SideBar sidebar, const Folder &folder) = 0;
};

struct Deps {
    CacheCleaner *cleaner = nullptr;
    Settings *settings = nullptr;
    Analytics *analytics = nullptr;
    UrlOpener *urls = nullptr; // reveals a folder by opening its file URL
};

// Main thread.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::cleanfordeveloper
