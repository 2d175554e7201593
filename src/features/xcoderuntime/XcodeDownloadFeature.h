// The Xcode tab: the releases of the public feed (fetched once), the selected release, and the
// downloads of release archives into the Downloads folder with the user's download cookie, each
// followed in its release's row and cancellable on its own.
#pragma once

#include "base/Signal.h"
#include "features/shared/UrlOpener.h"
#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/XcodeReleaseFeed.h"
#include "store/Effect.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw {
class HttpClient;
}

namespace tw {
class Analytics;
}

namespace tw::xcodedownload {

struct State {
    bool fetching = false;    // the release list is being fetched
    bool downloading = false; // set at the start and the end of every download
    std::vector<XcodeInfo> availableXcodes;
    std::optional<XcodeInfo> selected; // a copy of the chosen row, refreshed whenever that row changes
    std::string ADCDownloadAuth;
    std::string fetchError; // why the last fetch gave no releases, for the view; empty otherwise
    bool operator==(const State &) const = default;
};

namespace act {
struct Download {
    XcodeInfo info;
    bool operator==(const Download &) const = default;
};
struct Cancel {
    XcodeInfo info;
    bool operator==(const Cancel &) const = default;
};
// Shows a downloaded archive in the file manager.
struct OpenFinder {
    std::string path;
    bool operator==(const OpenFinder &) const = default;
};
// Opens the selected release's notes in the browser.
struct OpenReleaseNotes : Signal<OpenReleaseNotes> {};
// Fetches the releases unless there are some already.
struct Fetch : Signal<Fetch> {};
} // namespace act

namespace upd {
struct Fetching {
    bool value;
    bool operator==(const Fetching &) const = default;
};
struct Downloading {
    bool value;
    bool operator==(const Downloading &) const = default;
};
struct AvailableXcodes {
    std::vector<XcodeInfo> rows;
    std::string error; // why there are none, when the fetch failed
    bool operator==(const AvailableXcodes &) const = default;
};
struct XcodeStatus {
    XcodeInfo info;
    Status status;
    bool operator==(const XcodeStatus &) const = default;
};
struct XcodeDownloaderStatus {
    XcodeInfo info;
    xcoderuntime::AppleDownloader::Status status;
    bool operator==(const XcodeDownloaderStatus &) const = default;
};
struct Selected {
    XcodeInfo info;
    bool operator==(const Selected &) const = default;
};
struct ADCDownloadAuth {
    std::string value;
    bool operator==(const ADCDownloadAuth &) const = default;
};
} // namespace upd

using Action = std::variant<act::Download, act::Cancel, act::OpenFinder, act::OpenReleaseNotes, act::Fetch,
                            upd::Fetching, upd::Downloading, upd::AvailableXcodes, upd::XcodeStatus,
                            upd::XcodeDownloaderStatus, upd::Selected, upd::ADCDownloadAuth>;

struct Deps {
    HttpClient *urlSession = nullptr; // fetches the feed
    std::string releasesURL;          // the feed's base address; releasesURL() when empty
    xcoderuntime::Downloader *downloader = nullptr;
    UrlOpener *urls = nullptr;      // release notes, and the folder of a downloaded archive
    std::string downloadsFolder;    // where archives go; the user's Downloads folder when empty
    Analytics *analytics = nullptr; // the user's choices are logged
};

// The cancellation identifier of a release's download (one per display name).
std::string downloadCancelId(const XcodeInfo &info);

// Main thread.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::xcodedownload

namespace tw {
struct XcodeDownloadFeature {
    using State = xcodedownload::State;
    using Action = xcodedownload::Action;
};
} // namespace tw
