/*
 * Reduces the developer cache cleaning screen, which holds one item per sidebar entry, each with
 * its folders, total size and why it is empty. Scans and removals run off the main thread through
 * E::run and report back with upd actions that this reducer applies to the state. A scan runs
 * under kFetchSizeId so CancelFetch can stop it. A successful removal drops the folder from its
 * item and adds its size to a cleaned total saved in the settings.
 */
#include "features/cleanfordeveloper/CleanForDeveloperFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <algorithm>

namespace tw::cleanfordeveloper {

namespace {

using E = Effect<Action>;

std::uint64_t sum(const std::vector<Folder> &folders) {
    std::uint64_t total = 0;
    for (const auto &f : folders)
        total += f.size;
    return total;
}

// The sidebars and the selected index are copied into the effect, so the background work reads no
// state; the stop token is checked before each item, so a cancelled scan ends after the item in
// progress.
E scan(const State &state, CacheCleaner *cleaner) {
    std::vector<SideBar> sidebars;
    for (const auto &item : state.items)
        sidebars.push_back(item.sidebar);
    const auto selected = state.selectedIndex;
    return E::run([sidebars, selected, cleaner](const Send<Action> &send, std::stop_token stop) {
               for (std::size_t i = 0; i < sidebars.size() && !stop.stop_requested(); ++i) {
                   send(upd::ItemFetching{i, true});
                   auto folders = cleaner ? cleaner->folders(sidebars[i]) : std::vector<Folder>{};
                   send(upd::ItemFetching{i, false});
                   send(upd::ItemSize{i, sum(folders)});
                   // This reads as (folders empty and a cleaner present) ? whyEmpty :
                   // nothingToClean, so an item with folders, and every item when there is no
                   // cleaner, gets nothingToClean.
                   const Emptiness emptiness = folders.empty() && cleaner ? cleaner->whyEmpty(sidebars[i])
                                                                          : Emptiness::nothingToClean;
                   send(upd::ItemFolders{i, std::move(folders), emptiness});
                   if (static_cast<std::int64_t>(i) == selected)
                       send(upd::SelectedIndex{selected});
               }
               // Sent after the loop whether it finished or was stopped.
               send(upd::Fetching{false});
           })
        .cancellable(kFetchSizeId, true);
}

} // namespace

std::vector<Item> defaultItems() {
    std::vector<Item> items;
    for (auto sidebar : kSideBars)
        items.push_back(Item{sidebar});
    return items;
}

// A stored total of zero or below, or none (read as 0), starts the count at 0.
State defaultState(Settings &settings) {
    State s;
    const auto stored = settings.getInt(kTotalSizeKey, 0);
    s.cleanedSize = stored > 0 ? static_cast<std::uint64_t>(stored) : 0;
    return s;
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    // selectedIndex is converted to size_t before the bounds check, so an index of -1 becomes
    // huge, fails valid() and gives an empty title.
    const auto valid = [&](std::size_t i) { return i < state.items.size(); };
    const auto selectedTitle = [&] {
        return valid(static_cast<std::size_t>(state.selectedIndex))
                   ? std::string(title(state.items[static_cast<std::size_t>(state.selectedIndex)].sidebar))
                   : std::string();
    };
    return std::visit(
        overloaded{
            [&](const act::FetchSize &) {
                state.fetching = true;
                return scan(state, deps.cleaner);
            },
            [&](const act::ScreenShown &) {
                state.fetching = true;
                return E::merge({logAnalytics<Action>(deps.analytics,
                                                      AnalyticsEvent::show(AnalyticsEvent::Screen::clean)),
                                 logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickCleanAutoScan()),
                                 scan(state, deps.cleaner)});
            },
            [&](const act::Scan &) {
                state.fetching = true;
                return E::merge({logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickCleanScan()),
                                 scan(state, deps.cleaner)});
            },
            [&](const act::CancelFetch &) {
                // Clears the fetching flag here too, without waiting on the cancelled scan's own
                // final message.
                return E::merge({E::cancel(kFetchSizeId), E::send(upd::Fetching{false})});
            },
            [&](const upd::SelectedIndex &a) {
                // Clamps into the item range: with 5 items, 9 gives 4 and -2 gives 0; with no
                // items last is -1 and the result is 0.
                const auto last = static_cast<std::int64_t>(state.items.size()) - 1;
                state.selectedIndex = std::max<std::int64_t>(0, std::min(a.index, last));
                return E::none();
            },
            [&](const upd::ItemFetching &a) {
                if (valid(a.index))
                    state.items[a.index].fetching = a.on;
                return E::none();
            },
            [&](const upd::ItemSize &a) {
                if (valid(a.index))
                    state.items[a.index].size = a.size;
                return E::none();
            },
            [&](const upd::ItemFolders &a) {
                // The size is recomputed from the stored folders, so a removal that sends the
                // remaining folders also lowers the shown size.
                if (!valid(a.index))
                    return E::none();
                state.items[a.index].folders = a.folders;
                state.items[a.index].emptiness = a.emptiness;
                return E::send(upd::ItemSize{a.index, sum(a.folders)});
            },
            [&](const upd::Fetching &a) {
                state.fetching = a.on;
                return E::none();
            },
            [&](const upd::Trash &a) {
                // The folder is removed from the selected item; its index is captured, so the
                // reply names the same row even if the selection moves meanwhile.
                const auto index = static_cast<std::size_t>(state.selectedIndex);
                if (!valid(index))
                    return E::none();
                const auto sidebar = state.items[index].sidebar;
                // The move (or the `xcrun` delete) can take long: it runs off the main thread, and
                // only a removal that succeeded takes the row away and counts its size.
                return E::merge({
                    logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickCleanClean(selectedTitle())),
                    E::run([cleaner = deps.cleaner, sidebar, index,
                            folder = a.folder](const Send<Action> &send, std::stop_token) {
                        auto removed = cleaner
                                           ? cleaner->remove(sidebar, folder)
                                           : Result<void, std::string>(fail(std::string("nothing removes")));
                        if (!removed)
                            TW_ERROR("trash error: " + removed.error());
                        send(upd::Trashed{index, folder, removed.has_value()});
                    }),
                });
            },
            [&](const upd::Trashed &a) {
                // A failed removal changes nothing. Otherwise the folder is dropped by path from a
                // copy of the item's folders and its size added to the total: 100 cleaned plus a
                // 40-byte folder gives 140.
                if (!a.removed || !valid(a.index))
                    return E::none();
                auto remaining = state.items[a.index].folders;
                std::erase_if(remaining, [&](const Folder &f) { return f.path == a.folder.path; });
                return E::merge({E::send(upd::ItemFolders{a.index, std::move(remaining)}),
                                 E::send(upd::CleanedSize{state.cleanedSize + a.folder.size})});
            },
            [&](const upd::Reveal &a) {
                // Opens the folder's URL on the main thread first, then logs the reveal.
                return E::concatenate({E::main([urls = deps.urls, url = paths::fileURL(a.folder.path, true)](
                                                   const Send<Action> &) {
                                           if (urls)
                                               urls->open(url);
                                       }),
                                       logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickCleanReveal(
                                                                                selectedTitle()))});
            },
            [&](const upd::CleanedSize &a) {
                // The total is written to settings on the main thread, where defaultState reads it
                // from.
                state.cleanedSize = a.size;
                return E::main([settings = deps.settings, size = a.size](const Send<Action> &) {
                    if (settings)
                        settings->setInt(kTotalSizeKey, static_cast<std::int64_t>(size));
                });
            },
        },
        action);
}

} // namespace tw::cleanfordeveloper
