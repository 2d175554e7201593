/*
 * Reduces the Xcode tab's actions against its State. The act actions start effects (the feed
 * fetch, a download, a cancel, opening an address), and those effects send upd actions back to
 * write their results into the state. Rows are matched by displayName, not by position: a status
 * update finds its row in availableXcodes by name, and when the selected copy is the same release
 * a Selected update re-copies it. Each download is one effect that can be cancelled under
 * downloadCancelId, and it reports through Downloading and per-row status updates while the
 * downloader's stream is drained.
 */
#include "features/xcoderuntime/XcodeDownloadFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"
#include "support/Paths.h"

#include <algorithm>
#include <filesystem>

namespace tw::xcodedownload {

namespace {
using E = Effect<Action>;
using xcoderuntime::AppleDownloader;

// A linear search by display name; on duplicate names the first row wins. The pointer goes into
// availableXcodes and lasts only until that vector is next assigned, as it is on AvailableXcodes.
XcodeInfo *rowFor(State &state, const XcodeInfo &info) {
    const std::string name = displayName(info);
    auto it = std::find_if(state.availableXcodes.begin(), state.availableXcodes.end(),
                           [&](const XcodeInfo &row) { return displayName(row) == name; });
    return it == state.availableXcodes.end() ? nullptr : &*it;
}

// The selection follows a changed row when it is that release.
E refreshSelection(const State &state, const XcodeInfo &row) {
    if (state.selected && displayName(*state.selected) == displayName(row))
        return E::send(upd::Selected{row});
    return E::none();
}

E download(const XcodeInfo &info, const std::string &cookie, const Deps &deps) {
    // An empty downloadsFolder means the user's Downloads folder from paths::downloads().
    const std::string to = deps.downloadsFolder.empty() ? paths::downloads().string() : deps.downloadsFolder;
    // Everything the task needs is captured by value, because it runs after reduce returns. The
    // cookie is the one held when Download was reduced, so a later cookie change does not reach a
    // download that is already running.
    return E::run([info, cookie, to, downloader = deps.downloader](const Send<Action> &send,
                                                                   std::stop_token stop) {
               send(upd::Downloading{true});
               send(upd::XcodeStatus{info, status::Downloading{}});
               // The feed's checksum is compared once the archive is there: a page served in its
               // place must not read as downloaded.
               auto stream =
                   downloader ? downloader->download(info.downloadURL, cookie, to, info.checksum) : nullptr;
               // Each status the stream yields is first recorded on the row as its downloader
               // status. Only Downloaded (with its path), Error and Unauthorized also change the
               // row's own status; any other status leaves it alone.
               xcoderuntime::drainDownload(stream, stop, [&](const AppleDownloader::Status &s) {
                   send(upd::XcodeDownloaderStatus{info, s});
                   if (auto *done = std::get_if<AppleDownloader::Downloaded>(&s))
                       send(upd::XcodeStatus{info, status::Downloaded{done->path}});
                   else if (std::holds_alternative<AppleDownloader::Error>(s) ||
                            std::holds_alternative<AppleDownloader::Unauthorized>(s))
                       send(upd::XcodeStatus{info, status::Stoped{}});
               });
               // State.downloading is one flag for all downloads, so when two run at once the
               // first to finish clears it.
               send(upd::Downloading{false});
           })
        .cancellable(downloadCancelId(info));
}
} // namespace

// Two rows with the same display name share this identifier, so cancelling one cancels a download
// of either.
std::string downloadCancelId(const XcodeInfo &info) {
    return "xcode.download." + displayName(info);
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(
        overloaded{
            [&](const act::Fetch &) {
                // The releases are fetched once, and again only after a fetch that gave none.
                if (!state.availableXcodes.empty())
                    return E::none();
                // The client pointer and the base address are copied into the task; an empty
                // releasesURL in Deps falls back to releasesURL().
                return E::run([http = deps.urlSession,
                               base = deps.releasesURL.empty() ? releasesURL() : deps.releasesURL](
                                  const Send<Action> &send, std::stop_token stop) {
                    send(upd::Fetching{true});
                    std::string error;
                    // Without an HttpClient the list stays empty with no error, so the next Fetch
                    // tries again.
                    auto rows = http ? fetchXcodes(*http, base, stop, &error) : std::vector<XcodeInfo>{};
                    send(upd::Fetching{false});
                    send(upd::AvailableXcodes{std::move(rows), std::move(error)});
                });
            },
            [&](const act::Download &a) {
                return E::merge(
                    {logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickXcodeRuntimeXcode(true)),
                     download(a.info, state.ADCDownloadAuth, deps)});
            },
            [&](const act::Cancel &a) {
                // The row is marked Stoped and the flag is cleared here, without waiting for the
                // download task to end.
                return E::merge(
                    {logAnalytics<Action>(deps.analytics, AnalyticsEvent::clickXcodeRuntimeXcode(false)),
                     E::send(upd::XcodeStatus{a.info, status::Stoped{}}), E::cancel(downloadCancelId(a.info)),
                     E::send(upd::Downloading{false})});
            },
            [&](const act::OpenFinder &a) {
                // Shows the folder that holds the archive.
                const auto folder = std::filesystem::path(a.path).parent_path();
                return E::fireAndForget([urls = deps.urls, url = paths::fileURL(folder, true)] {
                    if (urls)
                        urls->open(url);
                });
            },
            [&](const act::OpenReleaseNotes &) {
                // The address comes from the feed: only web pages are opened.
                if (!state.selected || !xcoderuntime::isWebAddress(state.selected->relesaNotesURL))
                    return E::none();
                // The address is copied now, so a later change of selection does not change what
                // opens.
                return E::fireAndForget([urls = deps.urls, url = state.selected->relesaNotesURL] {
                    if (urls)
                        urls->open(url);
                });
            },
            [&](const upd::Fetching &u) {
                state.fetching = u.value;
                return E::none();
            },
            [&](const upd::Downloading &u) {
                state.downloading = u.value;
                return E::none();
            },
            [&](const upd::AvailableXcodes &u) {
                // The whole list is replaced, so every row's status comes from the fetch, that is
                // the Stoped and Unknown defaults. Because Fetch runs only while the list is
                // empty, this normally drops no download state.
                state.availableXcodes = u.rows;
                state.fetchError = u.error;
                if (state.selected) {
                    // An existing selection is matched by name to its row in the new list. If that
                    // release is gone, the old copy stays selected.
                    if (auto *row = rowFor(state, *state.selected))
                        return E::send(upd::Selected{*row});
                    return E::none();
                }
                // With no selection, the first release of the feed is selected.
                if (!u.rows.empty())
                    return E::send(upd::Selected{u.rows.front()});
                return E::none();
            },
            [&](const upd::XcodeStatus &u) {
                // A status for a release that is not in the list is dropped.
                auto *row = rowFor(state, u.info);
                if (!row)
                    return E::none();
                row->status = u.status;
                return refreshSelection(state, *row);
            },
            [&](const upd::XcodeDownloaderStatus &u) {
                auto *row = rowFor(state, u.info);
                if (!row)
                    return E::none();
                // Unknown never overwrites, so a row keeps the last status it was told.
                if (!std::holds_alternative<AppleDownloader::Unknown>(u.status) &&
                    row->downloaderStatus != u.status)
                    row->downloaderStatus = u.status;
                return refreshSelection(state, *row);
            },
            [&](const upd::Selected &u) {
                state.selected = u.info;
                return E::none();
            },
            [&](const upd::ADCDownloadAuth &u) {
                state.ADCDownloadAuth = u.value;
                return E::none();
            },
        },
        action);
}

} // namespace tw::xcodedownload
