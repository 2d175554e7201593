/*
 * Drives the Xcode download feature's reducer through a TestStore. Each test sends actions and
 * then lists, in order, the follow-up updates it expects, each with the state change it should
 * cause. Fixture wires the reducer to its dependencies: a real CurlHttpClient aimed at a
 * LocalServer for the release feed, a ScriptedDownloader whose stream the test feeds by hand,
 * RecordingUrls to capture opened addresses, and a fixed download folder. The tests cover fetching
 * and its size limits, how fresh rows replace the selection, how downloader progress reaches the
 * row and the selection, cancellation, and opening release notes or the archive's folder.
 */
#include "features/xcoderuntime/XcodeDownloadFeature.h"
#include "features/xcoderuntime/ScriptedDownloads.h"

#include "support/HttpClient.h"
#include "testing/LocalServer.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw::xcodedownload;
using tw::testing::TestStore;
using D = tw::xcoderuntime::AppleDownloader;

namespace {

// The download URL is derived from the version, and the checksum is a fixed prefix plus the build,
// so releases with different builds never compare equal. The release date is fixed, and the notes
// URL defaults to empty.
XcodeInfo release(const std::string &version, const std::string &build, const std::string &notes = "") {
    XcodeInfo info;
    info.version = version;
    info.build = build;
    info.downloadURL = "https://download.developer.apple.com/Developer_Tools/Xcode_" + version + ".xip";
    info.relesaNotesURL = notes;
    info.releaseDate = "2023-9-18";
    info.checksum = "c4d2fdb0" + build;
    return info;
}

// Members are declared in dependency order: the downloader, urls and http exist before deps takes
// their addresses, and deps exists before store's reducer can use it. The releases URL starts
// empty; the fetch tests point it at their LocalServer.
struct Fixture {
    tw::testing::ScriptedDownloader downloader;
    tw::testing::RecordingUrls urls;
    tw::CurlHttpClient http;
    Deps deps{&http, "", &downloader, &urls, "/home/me/Downloads"};
    TestStore<State, Action> store;

    // The reducer lambda captures this and reads deps on each action, so setting
    // f.deps.releasesURL after construction still takes effect.
    explicit Fixture(State initial = {})
        : store(std::move(initial), [this](State &s, const Action &a) { return reduce(s, a, deps); }) {}
};

// ADCDownloadAuth is given a value here because the download test expects it to be passed to the
// downloader as the cookie.
State loaded(const std::vector<XcodeInfo> &rows, std::optional<XcodeInfo> selected) {
    State s;
    s.availableXcodes = rows;
    s.selected = std::move(selected);
    s.ADCDownloadAuth = "cookie value";
    return s;
}

// The expected rows come from parsing the same JSON the server returns, so the test checks the
// fetch path, not the parser. The expected order is: fetching on, fetching off, the rows, then a
// selection of the first row.
TEST(XcodeDownloadFeature, FetchesTheReleasesOnceAndSelectsTheFirst) {
    tw::testing::LocalServer server;
    server.route("/data.json", 200,
                 R"([{"version": {"number": "15.1", "build": "15C65", "release": {"release": true}}},
                     {"version": {"number": "15.0", "build": "15A240d", "release": {"rc": 1}}}])");
    Fixture f;
    f.deps.releasesURL = server.base();
    auto rows =
        parseXcodes(R"([{"version": {"number": "15.1", "build": "15C65", "release": {"release": true}}},
                                {"version": {"number": "15.0", "build": "15A240d", "release": {"rc": 1}}}])")
            .value();

    f.store.send(act::Fetch{});
    f.store.receive(upd::Fetching{true}, [](State &s) { s.fetching = true; });
    f.store.receive(upd::Fetching{false}, [](State &s) { s.fetching = false; });
    f.store.receive(upd::AvailableXcodes{rows}, [&](State &s) { s.availableXcodes = rows; });
    f.store.receive(upd::Selected{rows[0]}, [&](State &s) { s.selected = rows[0]; });
    f.store.send(act::Fetch{}); // there are releases: nothing more is fetched
    f.store.finish();
    // Only one request reached the server, which shows the second Fetch did not go to the network.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/data.json");
}

// The server answers with a failure status and an HTML body. The expected fetchError is exactly
// the parser's error for that body, and availableXcodes stays empty.
TEST(XcodeDownloadFeature, AFailedFetchLeavesNoRowsAndTheNextFetchTriesAgain) {
    tw::testing::LocalServer server;
    server.route("/data.json", 502, "<html>Bad Gateway</html>");
    Fixture f;
    f.deps.releasesURL = server.base();
    // The view shows why there is no release menu.
    const std::string error = parseXcodes("<html>Bad Gateway</html>").error();
    // Both attempts must go through the whole fetch sequence: an empty result leaves nothing that
    // would stop the next Fetch from trying again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        f.store.send(act::Fetch{});
        f.store.receive(upd::Fetching{true}, [](State &s) { s.fetching = true; });
        f.store.receive(upd::Fetching{false}, [](State &s) { s.fetching = false; });
        f.store.receive(upd::AvailableXcodes{{}, error}, [&](State &s) { s.fetchError = error; });
    }
    f.store.finish();
    EXPECT_EQ(server.requests().size(), 2u);
}

// Hostile feeds: too big on the wire or unpacked, or small but shaped to make millions of rows or
// values; each is refused with its reason, which the view shows, and logged once.
TEST(XcodeDownloadFeature, AFeedTooBigToReadIsRefusedWithItsReason) {
    tw::testing::LocalServer server;
    // 5001 empty objects make one release more than the limit of 5000. The next document is a
    // single array of 500001 zeros, one value more than the limit of 500000.
    std::string manyRows = "[";
    for (int i = 0; i < 5001; ++i)
        manyRows += i ? ",{}" : "{}";
    manyRows += "]";
    std::string manyValues = "[[";
    for (int i = 0; i < 500'001; ++i)
        manyValues += i ? ",0" : "0";
    manyValues += "]]";
    struct Case {
        std::string body;
        std::map<std::string, std::string> headers;
        std::string error;
    };
    // The first body is one byte over kMaxFeedBytes. Each error string must match word for word,
    // because the view shows it.
    const Case cases[] = {
        {std::string(kMaxFeedBytes + 1, ' '), {}, "the release list is larger than 8 MB"},
        {manyRows, {}, "the release list holds more than 5000 releases"},
        {manyValues, {}, "the release list holds more than 500000 values"},
    };
    for (const auto &c : cases) {
        server.route("/data.json", 200, c.body, c.headers);
        tw::CurlHttpClient http;
        std::string error;
        // fetchXcodes is called directly here, outside the store. It returns an empty list and
        // reports its reason through the error pointer.
        EXPECT_TRUE(fetchXcodes(http, server.base(), {}, &error).empty());
        EXPECT_EQ(error, c.error);
    }
}

// The selected row differs from its fresh copy only in status. The Selected update that follows
// shows rows are matched without comparing status, and the fresh, Stoped copy replaces the
// downloaded one.
TEST(XcodeDownloadFeature, NewRowsReplaceTheSelectionOnlyWhenTheyHoldIt) {
    const auto a = release("15.0", "15A240d"), b = release("15.1", "15C65");
    auto aDownloaded = a;
    aDownloaded.status = status::Downloaded{"/d/a.xip"};
    Fixture f(loaded({aDownloaded, b}, aDownloaded));
    // The selected release is in the new rows: the selection follows the fresh row.
    f.store.send(upd::AvailableXcodes{{b, a}}, [&](State &s) { s.availableXcodes = {b, a}; });
    f.store.receive(upd::Selected{a}, [&](State &s) { s.selected = a; });
    // It is not: the old copy stays.
    const auto c = release("16.0", "16A1");
    // Neither this list nor the empty list below holds the selected release, so neither one sends
    // Selected.
    f.store.send(upd::AvailableXcodes{{c}}, [&](State &s) { s.availableXcodes = {c}; });
    f.store.send(upd::AvailableXcodes{{}}, [&](State &s) { s.availableXcodes = {}; });
    // A status for a release no row has changes nothing.
    f.store.send(upd::XcodeStatus{b, status::Downloading{}});
    f.store.send(upd::XcodeDownloaderStatus{b, D::Preparing{}});
    f.store.finish();
}

// Release a is both downloading and selected, so every change to its row is expected to be
// followed by a Selected update carrying the new row.
TEST(XcodeDownloadFeature, ADownloadIsFollowedInItsRowAndTheSelection) {
    const auto a = release("15.0", "15A240d"), b = release("15.1", "15C65");
    Fixture f(loaded({a, b}, a));
    auto stream = f.downloader.prepare();

    auto row = a;
    // Applies the change to the local copy of row a and returns a state change that writes that
    // copy into the first row. The Selected expectations capture row by reference, so they always
    // see its latest form.
    auto set = [&](auto change) {
        change(row);
        return [&](State &s) { s.availableXcodes[0] = row; };
    };
    f.store.send(act::Download{a});
    f.store.receive(upd::Downloading{true}, [](State &s) { s.downloading = true; });
    f.store.receive(upd::XcodeStatus{a, status::Downloading{}},
                    set([](XcodeInfo &r) { r.status = status::Downloading{}; }));
    f.store.receive(upd::Selected{row}, [&](State &s) { s.selected = row; });

    // Only the progress value is stored; the text and the number are passed through unchanged.
    const D::Status progress = D::Downloading{" 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s", 1};
    stream->yield(progress);
    f.store.receive(upd::XcodeDownloaderStatus{a, progress},
                    set([&](XcodeInfo &r) { r.downloaderStatus = progress; }));
    f.store.receive(upd::Selected{row}, [&](State &s) { s.selected = row; });
    // Unknown never overwrites the last progress; the selection is refreshed all the same.
    stream->yield(D::Unknown{});
    // Unknown triggers updates but no state change: the row keeps the progress reported before it.
    f.store.receive(upd::XcodeDownloaderStatus{a, D::Unknown{}});
    f.store.receive(upd::Selected{row});
    // The stream is finished right after Downloaded. The feature is still expected to turn that
    // into a Downloaded row status with the same path, then end the downloading flag.
    stream->yield(D::Downloaded{"/home/me/Downloads/Xcode_15.0.xip"});
    stream->finish();
    f.store.receive(
        upd::XcodeDownloaderStatus{a, D::Downloaded{"/home/me/Downloads/Xcode_15.0.xip"}},
        set([](XcodeInfo &r) { r.downloaderStatus = D::Downloaded{"/home/me/Downloads/Xcode_15.0.xip"}; }));
    f.store.receive(upd::Selected{row}, [&](State &s) { s.selected = row; });
    f.store.receive(
        upd::XcodeStatus{a, status::Downloaded{"/home/me/Downloads/Xcode_15.0.xip"}},
        set([](XcodeInfo &r) { r.status = status::Downloaded{"/home/me/Downloads/Xcode_15.0.xip"}; }));
    f.store.receive(upd::Selected{row}, [&](State &s) { s.selected = row; });
    f.store.receive(upd::Downloading{false}, [](State &s) { s.downloading = false; });
    f.store.finish();

    // The downloader is expected to be called exactly once, with the release's URL, the auth
    // cookie from the state, the download folder from deps and the release's checksum.
    EXPECT_EQ(f.downloader.calls(), (std::vector<tw::testing::ScriptedDownloader::Call>{
                                        {a.downloadURL, "cookie value", "/home/me/Downloads", a.checksum}}));
}

// Release b is downloaded while a stays selected, so no Selected update appears. Unauthorized is
// recorded as b's downloader status, and b's row returns to Stoped.
TEST(XcodeDownloadFeature, ARefusedDownloadStopsTheRowWithoutTouchingAnotherSelection) {
    const auto a = release("15.0", "15A240d"), b = release("15.1", "15C65");
    Fixture f(loaded({a, b}, a));
    auto stream = f.downloader.prepare();
    f.store.send(act::Download{b});
    f.store.receive(upd::Downloading{true}, [](State &s) { s.downloading = true; });
    f.store.receive(upd::XcodeStatus{b, status::Downloading{}},
                    [](State &s) { s.availableXcodes[1].status = status::Downloading{}; });
    stream->yield(D::Unauthorized{});
    stream->finish();
    f.store.receive(upd::XcodeDownloaderStatus{b, D::Unauthorized{}},
                    [](State &s) { s.availableXcodes[1].downloaderStatus = D::Unauthorized{}; });
    f.store.receive(upd::XcodeStatus{b, status::Stoped{}},
                    [](State &s) { s.availableXcodes[1].status = status::Stoped{}; });
    f.store.receive(upd::Downloading{false}, [](State &s) { s.downloading = false; });
    f.store.finish();
}

// The stream ends after a progress report without a final result. The feature adds an Error status
// holding kEndedWithoutResult, so the row does not stay marked as downloading.
TEST(XcodeDownloadFeature, AStreamThatEndsWithoutItsLastWordStillEndsTheRow) {
    const auto a = release("15.0", "15A240d");
    Fixture f(loaded({a}, std::nullopt));
    auto stream = f.downloader.prepare();
    f.store.send(act::Download{a});
    f.store.receive(upd::Downloading{true}, [](State &s) { s.downloading = true; });
    f.store.receive(upd::XcodeStatus{a, status::Downloading{}},
                    [](State &s) { s.availableXcodes[0].status = status::Downloading{}; });
    const D::Status progress = D::Downloading{" 1MiB/9MiB(11%)", 11};
    stream->yield(progress);
    stream->finish();
    f.store.receive(upd::XcodeDownloaderStatus{a, progress},
                    [&](State &s) { s.availableXcodes[0].downloaderStatus = progress; });
    const D::Status ended = D::Error{tw::xcoderuntime::kEndedWithoutResult};
    f.store.receive(upd::XcodeDownloaderStatus{a, ended},
                    [&](State &s) { s.availableXcodes[0].downloaderStatus = ended; });
    f.store.receive(upd::XcodeStatus{a, status::Stoped{}},
                    [](State &s) { s.availableXcodes[0].status = status::Stoped{}; });
    f.store.receive(upd::Downloading{false}, [](State &s) { s.downloading = false; });
    f.store.finish();
}

TEST(XcodeDownloadFeature, CancelStopsTheDownloadAndKeepsItsLastProgress) {
    const auto a = release("15.0", "15A240d"), b = release("15.1", "15C65");
    Fixture f(loaded({a, b}, std::nullopt));
    auto stream = f.downloader.prepare();
    f.store.send(act::Download{a});
    f.store.receive(upd::Downloading{true}, [](State &s) { s.downloading = true; });
    f.store.receive(upd::XcodeStatus{a, status::Downloading{}},
                    [](State &s) { s.availableXcodes[0].status = status::Downloading{}; });
    const D::Status progress = D::Downloading{" 1MiB/9MiB(11%)", 11};
    stream->yield(progress);
    f.store.receive(upd::XcodeDownloaderStatus{a, progress},
                    [&](State &s) { s.availableXcodes[0].downloaderStatus = progress; });

    // Cancel resets only the row's status and the downloading flag; its downloaderStatus keeps the
    // 11% progress.
    f.store.send(act::Cancel{a});
    f.store.receive(upd::XcodeStatus{a, status::Stoped{}},
                    [](State &s) { s.availableXcodes[0].status = status::Stoped{}; });
    f.store.receive(upd::Downloading{false}, [](State &s) { s.downloading = false; });
    stream->yield(D::Downloaded{"/late"}); // nothing of the cancelled download arrives any more
    f.store.finish();
    EXPECT_TRUE(stream->ended()); // the engine was told to stop aria2c

    // Cancelling with nothing running only resets the row.
    f.store.send(act::Cancel{b});
    // No state change is expected, because b is already Stoped and downloading is already false.
    f.store.receive(upd::XcodeStatus{b, status::Stoped{}});
    f.store.receive(upd::Downloading{false});
    f.store.finish();
}

// Three notes URLs are tried: a web page, an empty string and a file URL. The first
// OpenReleaseNotes runs with nothing selected.
TEST(XcodeDownloadFeature, OpensReleaseNotesAndRevealsArchives) {
    const auto web = release("15.0", "15A240d", "https://developer.apple.com/notes/15"),
               empty = release("15.1", "15C65"), local = release("15.2", "15C500b", "file:///usr/bin/env");
    Fixture f(loaded({web, empty, local}, std::nullopt));
    f.store.send(act::OpenReleaseNotes{}); // nothing selected
    for (const auto &info : {web, empty, local}) {
        f.store.send(upd::Selected{info}, [&](State &s) { s.selected = info; });
        f.store.send(act::OpenReleaseNotes{});
    }
    // The expectation below is the folder holding the file, as a file URL with a trailing slash,
    // without the file name with its space.
    f.store.send(act::OpenFinder{"/home/me/Downloads/Xcode 15.xip"});
    f.store.finish();
    // Only web pages are opened; the archive's folder is shown.
    EXPECT_EQ(f.urls.opened(), (std::vector<std::string>{"https://developer.apple.com/notes/15",
                                                         "file:///home/me/Downloads/"}));
}

} // namespace
