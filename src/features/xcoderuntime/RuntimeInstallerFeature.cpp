/*
 * Turns the Runtime tab's actions into state changes and effects. `act` actions start work off the
 * main thread (listing, adding or deleting runtimes through simctl, downloading an image) or open
 * the file chooser on it, and that work reports back with `upd` actions that the reducer writes
 * into State. A remote install flows from InstallRemote through downloadAndAdd, whose progress
 * updates find their row in `install.matchRuntimes` by identifier; a finished download sends
 * InstallLocal, and addImage then fetches both lists again. The downloadable list is filtered
 * against whatever installed list State holds when MatchRuntimes arrives.
 */
#include "features/xcoderuntime/RuntimeInstallerFeature.h"

#include "base/Overloaded.h"
#include "base/StringHelpers.h"
#include "features/shared/AnalyticsEffect.h"
#include "features/shared/Simctl.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <algorithm>
#include <set>

namespace tw::runtimeinstaller {

namespace {
using E = Effect<Action>;
using xcoderuntime::AppleDownloader;
namespace status = xcoderuntime::status;

// Takes the list by value and returns it sorted, so callers can pass a temporary or a moved
// vector.
std::vector<Runtime> sorted(std::vector<Runtime> runtimes) {
    xcoderuntime::sortRuntimes(runtimes);
    return runtimes;
}

// Looks only in the downloadable list, by identifier. It returns null when the runtime is not
// there, for example after a refetch filtered it out; status updates for it are then dropped. The
// pointer is invalidated when MatchRuntimes replaces the list.
Runtime *matchFor(State &state, const Runtime &runtime) {
    auto &list = state.install.matchRuntimes;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Runtime &r) { return r.identifier == runtime.identifier; });
    return it == list.end() ? nullptr : &*it;
}

// Blocks, so it is called only from run effects. Installing and the path are always reset
// afterwards, and both lists are always fetched again, whether the add failed or not. The panel
// gets only the error's reason, which may be empty; the log gets the full description.
void addImage(const std::string &path, const Send<Action> &send) {
    send(upd::Installing{true});
    send(upd::LocalInstallError{""});
    auto added = simctl::addRuntime(path);
    if (!added) {
        TW_ERROR("add sim runtime error: " + simctl::describe(added.error()));
        send(upd::LocalInstallError{added.error().reason});
    }
    send(upd::Installing{false});
    send(upd::LocalFilePath{""});
    send(act::FetchRuntimes{});
    send(act::FetchMatchList{});
}

// A delete that failed is logged and shown; the runtime it took out of the list comes back with
// the list fetched again.
void deleteImage(const Runtime &runtime, const Send<Action> &send) {
    // On success nothing is sent, because Uninstall has already taken the runtime out of the list.
    auto deleted = simctl::deleteRuntime(runtime.identifier);
    if (deleted)
        return;
    TW_ERROR("delete sim runtime error: " + simctl::describe(deleted.error()));
    const auto &error = deleted.error();
    // Builds text such as "iOS 17.2 (21C62): <reason>"; when the reason is empty, the description
    // is used instead.
    send(upd::DeleteError{std::string(xcoderuntime::name(runtime.platform)) + " " + runtime.version + " (" +
                          runtime.build +
                          "): " + (error.reason.empty() ? simctl::describe(error) : error.reason)});
    send(act::FetchRuntimes{});
}

E downloadAndAdd(const Runtime &runtime, const std::string &cookie, const Deps &deps) {
    const std::string to = deps.downloadsFolder.empty() ? paths::downloads().string() : deps.downloadsFolder;
    const std::string url = xcoderuntime::downloadURLString(
        runtime, deps.downloadHost.empty() ? xcoderuntime::downloadHost() : deps.downloadHost);
    // Everything is captured by copy, because the effect outlives this call and `deps`. The cookie
    // is the one held at the click, so a later ADCDownloadAuth does not change a running download.
    return E::run([runtime, cookie, to, url, downloader = deps.downloader](const Send<Action> &send,
                                                                           std::stop_token stop) {
               send(upd::RuntimeStatus{runtime, status::Downloading{}});
               send(upd::LocalInstallError{""});
               // Runtime images come with no checksum of their own.
               auto stream = downloader ? downloader->download(url, cookie, to, "") : nullptr;
               xcoderuntime::drainDownload(stream, stop, [&](const AppleDownloader::Status &s) {
                   send(upd::RuntimeDownloaderStatus{runtime, s});
                   // A finished download is shown as Installing with its path before the add is
                   // requested.
                   if (auto *done = std::get_if<AppleDownloader::Downloaded>(&s)) {
                       send(upd::RuntimeDownloaderStatus{runtime, AppleDownloader::Installing{done->path}});
                       send(upd::RuntimeStatus{runtime, status::Installing{}});
                       // The add runs as an effect of its own, which a cancel does not stop.
                       send(act::InstallLocal{done->path});
                   } else if (std::holds_alternative<AppleDownloader::Error>(s) ||
                              std::holds_alternative<AppleDownloader::Unauthorized>(s)) {
                       // Errors and refused authorization put the row back in its idle state, so
                       // it can be started again.
                       send(upd::RuntimeStatus{runtime, status::Stoped{}});
                   }
               });
           })
        .cancellable(downloadCancelId(runtime));
}
} // namespace

// Keyed by identifier only, so two downloads of the same runtime share one identifier.
std::string downloadCancelId(const Runtime &runtime) {
    return "runtime.download." + runtime.identifier;
}

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    return std::visit(
        overloaded{
            [](const act::FetchRuntimes &) {
                // The listing blocks, so it runs off the main thread; the stop token is not
                // checked.
                return E::run([](const Send<Action> &send, std::stop_token) {
                    auto listed = xcoderuntime::fetchInstalled();
                    send(upd::Installed{std::move(listed.runtimes), listed.xcrunMissing});
                });
            },
            [](const act::FetchMatchList &) {
                return E::run([](const Send<Action> &send, std::stop_token) {
                    send(upd::MatchRuntimes{xcoderuntime::fetchMatch()});
                });
            },
            [&](const act::OpenLocalFile &) {
                // Runs on the main thread, as the picker requires. A null picker does nothing. A
                // confirmed empty path is still sent and sets `localPath` to "".
                return E::main([picker = deps.diskImages](const Send<Action> &send) {
                    if (!picker)
                        return;
                    picker->chooseDiskImage([send](std::optional<std::string> path) {
                        if (path)
                            send(upd::LocalFilePath{*path});
                    });
                });
            },
            [](const act::InstallLocal &a) {
                // Sent internally after a download, so it is not logged, unlike InstallChosen.
                return E::run(
                    [path = a.path](const Send<Action> &send, std::stop_token) { addImage(path, send); });
            },
            [&](const act::InstallChosen &a) {
                return E::merge({logAnalytics<Action>(deps.analytics,
                                                      AnalyticsEvent::clickXcodeRuntimeInstallLocalRuntime()),
                                 E::run([path = a.path](const Send<Action> &send, std::stop_token) {
                                     addImage(path, send);
                                 })});
            },
            [&](const act::InstallRemote &a) {
                return E::merge({logAnalytics<Action>(deps.analytics,
                                                      AnalyticsEvent::clickXcodeRuntimeRemoteRuntime(true)),
                                 downloadAndAdd(a.runtime, state.install.ADCDownloadAuth, deps)});
            },
            [&](const act::CancelRemote &a) {
                // The row shows Stoped at once instead of waiting for the downloader to stop.
                return E::merge({logAnalytics<Action>(deps.analytics,
                                                      AnalyticsEvent::clickXcodeRuntimeRemoteRuntime(false)),
                                 E::send(upd::RuntimeStatus{a.runtime, status::Stoped{}}),
                                 E::cancel(downloadCancelId(a.runtime))});
            },
            [&](const upd::Installed &u) {
                // The list is stored sorted, so `installed` stays in platform order.
                state.installed = sorted(u.runtimes);
                state.xcrunMissing = u.xcrunMissing;
                return E::none();
            },
            [&](const upd::MatchRuntimes &u) {
                // A runtime whose build is installed (on any platform) is not offered.
                std::set<std::string> builds;
                for (const auto &r : state.installed)
                    builds.insert(r.build);
                std::vector<Runtime> offered;
                for (const auto &r : u.runtimes)
                    if (!builds.count(r.build))
                        offered.push_back(r);
                // An installed build 21C62 drops every offer whose preferred build is 21C62. The
                // list is replaced as a whole, so rows come back with their default status and
                // progress; a download in progress shows Stoped until its next update.
                state.install.matchRuntimes = sorted(std::move(offered));
                return E::none();
            },
            [&](const upd::Mode &u) {
                state.install.model = u.mode;
                // The list is fetched only when it is empty, so switching modes does not fetch it
                // each time.
                if (u.mode == Mode::remote && state.install.matchRuntimes.empty())
                    return E::send(act::FetchMatchList{});
                return E::none();
            },
            [&](const upd::LocalFilePath &u) {
                state.install.localPath = u.path;
                return E::none();
            },
            [&](const upd::LocalInstallError &u) {
                state.install.localInstallError = u.text;
                return E::none();
            },
            [&](const upd::ADCDownloadAuth &u) {
                // The cookie is stored percent-encoded, in the form the download sends.
                state.install.ADCDownloadAuth = percentEncodedIfNeeded(u.value);
                return E::none();
            },
            [&](const upd::Uninstall &u) {
                // The runtime leaves the list before the delete runs. The Installed update carries
                // `xcrunMissing` at its default of false.
                std::vector<Runtime> rest;
                for (const auto &r : state.installed)
                    if (r.identifier != u.runtime.identifier)
                        rest.push_back(r);
                state.deleteError.clear();
                return E::merge({E::run([runtime = u.runtime](const Send<Action> &send, std::stop_token) {
                                     deleteImage(runtime, send);
                                 }),
                                 E::send(upd::Installed{std::move(rest)}), E::send(act::FetchMatchList{})});
            },
            [&](const upd::DeleteError &u) {
                state.deleteError = u.text;
                return E::none();
            },
            [&](const upd::Installing &u) {
                state.installing = u.value;
                return E::none();
            },
            [&](const upd::RuntimeStatus &u) {
                if (auto *r = matchFor(state, u.runtime))
                    r->status = u.status;
                return E::none();
            },
            [&](const upd::RuntimeDownloaderStatus &u) {
                auto *r = matchFor(state, u.runtime);
                // Unknown progress is ignored, so the last known progress stays shown. Equal
                // values are not written again.
                if (r && !std::holds_alternative<AppleDownloader::Unknown>(u.status) &&
                    r->downloaderStatus != u.status)
                    r->downloaderStatus = u.status;
                return E::none();
            },
        },
        action);
}

} // namespace tw::runtimeinstaller
