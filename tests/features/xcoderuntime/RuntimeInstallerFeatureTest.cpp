// The runtime installer over a stand-in `xcrun` and scripted (or real aria2c) downloads.
#include "features/xcoderuntime/RuntimeInstallerFeature.h"
#include "features/xcoderuntime/LogTail.h"
#include "features/xcoderuntime/ScriptedDownloads.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "testing/StandInXcrun.h"

#include "testing/LocalServer.h"
#include "testing/TestStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tw::runtimeinstaller;
using tw::testing::TestStore;
using tw::xcoderuntime::Platform;
using D = tw::xcoderuntime::AppleDownloader;
namespace status = tw::xcoderuntime::status;
using ::testing::HasSubstr;

namespace {

std::string fixture(const std::string &name) {
    // Fixture files sit under TW_FIXTURES_DIR/xcrun.
    return tw::testing::TempDir::read(std::string(TW_FIXTURES_DIR) + "/xcrun/" + name);
}

// Takes the list by value and returns it sorted, so the constant lists below can be built at
// static initialization.
std::vector<Runtime> sorted(std::vector<Runtime> list) {
    tw::xcoderuntime::sortRuntimes(list);
    return list;
}

// As the tool lists them, and in platform order.
const std::vector<Runtime> kInstalledListed =
    tw::xcoderuntime::parseInstalled(fixture("runtime-list.json")).value();
// `.value()` throws at startup if a fixture fails to parse. The *Listed forms keep the tool's
// order, which is what actions carry; the sorted forms are what the state is expected to hold.
const std::vector<Runtime> kMatchListed =
    tw::xcoderuntime::parseMatch(fixture("runtime-match-list.json")).value();
const std::vector<Runtime> kInstalled = sorted(kInstalledListed);
const std::vector<Runtime> kMatch = sorted(kMatchListed);

// The downloadable runtimes whose builds are not installed.
std::vector<Runtime> offered() {
    std::vector<Runtime> out;
    // iphoneos17.2 is the only downloadable runtime removed, so offered() keeps the sorted order
    // of every other entry.
    for (const auto &r : kMatch)
        if (r.identifier != "iphoneos17.2") // its build 21C62 is installed
            out.push_back(r);
    return out;
}

Runtime byId(const std::vector<Runtime> &list, const std::string &id) {
    for (const auto &r : list)
        if (r.identifier == id)
            return r;
    // A missing id records a failure but returns a default Runtime, so the test keeps running.
    ADD_FAILURE() << "no runtime " << id;
    return {};
}

struct Picker : DiskImagePicker {
    std::vector<std::optional<std::string>> answers;
    // Each call takes the next queued answer and passes it to `done` at once; std::nullopt stands
    // for a dismissed picker.
    void chooseDiskImage(std::function<void(std::optional<std::string>)> done) override {
        auto answer = answers.front();
        answers.erase(answers.begin());
        done(answer);
    }
};

struct Fixture {
    tw::testing::StandInXcrun xcrun;
    tw::testing::ScriptedDownloader downloader;
    Picker picker;
    // The store's reducer captures `this` and reads `deps` at each reduce, so deps must outlive
    // the store. The fixture hands out pointers to its own downloader and picker, a downloads
    // directory, and a download host.
    Deps deps{&downloader, &picker, "/home/me/Downloads", "https://host.test"};
    TestStore<State, Action> store;

    // `refusedDelete`: the runtime whose delete the tool refuses; `match`: the downloadable list.
    explicit Fixture(State initial = {}, const std::string &refusedDelete = "",
                     const std::string &match = fixture("runtime-match-list.json"))
        : xcrun(fixture("runtime-list.json"), match, refusedDelete, "/images/broken.dmg"),
          store(std::move(initial), [this](State &s, const Action &a) { return reduce(s, a, deps); }) {}

    // The end of every add: installing off, the path cleared, both lists fetched again.
    void receiveAddEnd(const std::vector<Runtime> &installed, const std::vector<Runtime> &match) {
        // An add always ends with the installing flag off, the chosen path cleared, and both lists
        // fetched again.
        store.receive(upd::Installing{false}, [](State &s) { s.installing = false; });
        store.receive(upd::LocalFilePath{""}, [](State &s) { s.install.localPath.clear(); });
        store.receive(act::FetchRuntimes{});
        store.receive(act::FetchMatchList{});
        receiveLists(installed, match);
    }
    // The two fetches run side by side; either may answer first.
    void receiveLists(const std::vector<Runtime> &installed, const std::vector<Runtime> &match) {
        // Two receives, each accepting either list update. The predicate records which kind
        // arrived, so the mutator sets the matching field.
        for (int i = 0; i < 2; ++i) {
            bool isInstalled = false;
            store.receiveWhere(
                [&](const Action &a) {
                    isInstalled = std::holds_alternative<upd::Installed>(a);
                    return isInstalled || std::holds_alternative<upd::MatchRuntimes>(a);
                },
                [&](State &s) {
                    if (isInstalled)
                        s.installed = installed;
                    else
                        s.install.matchRuntimes = match;
                });
        }
    }
};

TEST(RuntimeInstallerFeature, ListsInstalledAndDownloadableRuntimesLessTheInstalledBuilds) {
    Fixture f;
    f.store.send(act::FetchRuntimes{});
    // The action carries the tool's order but the state holds the sorted list, so the reducer
    // sorts.
    f.store.receive(upd::Installed{kInstalledListed}, [](State &s) { s.installed = kInstalled; });
    f.store.send(upd::Mode{Mode::remote}, [](State &s) { s.install.model = Mode::remote; });
    f.store.receive(act::FetchMatchList{});
    // The full downloadable list arrives, but the state keeps only offered(): sorted, with the
    // runtime whose build is installed dropped.
    f.store.receive(upd::MatchRuntimes{kMatchListed}, [](State &s) { s.install.matchRuntimes = offered(); });
    // With a list there is nothing to fetch when switching back and forth.
    f.store.send(upd::Mode{Mode::local}, [](State &s) { s.install.model = Mode::local; });
    f.store.send(upd::Mode{Mode::remote}, [](State &s) { s.install.model = Mode::remote; });
    f.store.finish();
    // Each list was fetched exactly once, even though the view switched to remote a second time.
    EXPECT_EQ(f.xcrun.calls(),
              (std::vector<std::string>{"simctl|runtime|list|-j|", "simctl|runtime|match|list|-j|"}));
    std::vector<std::string> order;
    for (const auto &r : f.store.state().install.matchRuntimes)
        order.push_back(r.identifier);
    // The sorted order of the offered rows.
    EXPECT_EQ(order, (std::vector<std::string>{"driverkit23.2", "appletvos17.2", "xros1.0", "watchos10.2"}));
}

TEST(RuntimeInstallerFeature, DeletingLeavesTheListAtOnceAndRefreshesTheDownloadable) {
    State initial;
    initial.installed = kInstalled;
    Fixture f(initial);
    const auto gone = kInstalled[0];
    std::vector<Runtime> rest(kInstalled.begin() + 1, kInstalled.end());
    f.store.send(upd::Uninstall{gone});
    // The runtime leaves the installed list before the tool's answer, and the downloadable list is
    // then fetched again.
    f.store.receive(upd::Installed{rest}, [&](State &s) { s.installed = rest; });
    f.store.receive(act::FetchMatchList{});
    f.store.receive(upd::MatchRuntimes{kMatchListed}, [&](State &s) { s.install.matchRuntimes = offered(); });
    f.store.finish();
    EXPECT_THAT(f.xcrun.calls(), ::testing::Contains("simctl|runtime|delete|" + gone.identifier + "|"));
}

// The runtime has left the list already; the refusal is logged, shown, and the list fetched again
// brings it back.
TEST(RuntimeInstallerFeature, ARefusedDeleteIsLoggedShownAndTheRuntimeComesBack) {
    State initial;
    initial.installed = kInstalled;
    // The stale error is cleared as soon as the delete is sent.
    initial.deleteError = "an earlier refusal";
    const auto kept = kInstalled[0];
    // "{}" as the match output makes the downloadable list empty, so its updates leave the state
    // alone. The tool refuses to delete `kept`.
    Fixture f(initial, kept.identifier, "{}");
    tw::testing::LogTail log;
    std::vector<Runtime> rest(kInstalled.begin() + 1, kInstalled.end());
    f.store.send(upd::Uninstall{kept}, [](State &s) { s.deleteError.clear(); });
    f.store.receive(upd::Installed{rest}, [&](State &s) { s.installed = rest; });
    f.store.receive(act::FetchMatchList{});
    // The shown error is the platform name, version and build in parentheses, followed by the
    // tool's stderr.
    const std::string shown = std::string(tw::xcoderuntime::name(kept.platform)) + " " + kept.version + " (" +
                              kept.build + "): No runtime matching";
    // The (empty) downloadable list comes whenever it is read; the delete's outcome in its order.
    std::vector<std::size_t> order;
    // Four actions arrive: DeleteError, FetchRuntimes and Installed in that order, with
    // MatchRuntimes anywhere among them. The MatchRuntimes action is left out of `order`.
    for (int i = 0; i < 4; ++i) {
        std::optional<Action> got;
        f.store.receiveWhere(
            [&](const Action &a) {
                got = a;
                return true;
            },
            [&](State &s) {
                // The refusal sets the formatted error, the refetched list brings the full
                // installed list back, and the empty MatchRuntimes changes nothing.
                if (std::holds_alternative<upd::DeleteError>(*got))
                    s.deleteError = shown;
                else if (std::holds_alternative<upd::Installed>(*got))
                    s.installed = kInstalled;
            });
        if (!std::holds_alternative<upd::MatchRuntimes>(*got))
            order.push_back(got->index());
    }
    f.store.finish();
    // Variant indices give the order of the delete's outcome without comparing payloads.
    EXPECT_EQ(order, (std::vector<std::size_t>{Action(upd::DeleteError{}).index(),
                                               Action(act::FetchRuntimes{}).index(),
                                               Action(upd::Installed{}).index()}));
    EXPECT_THAT(log.text(), HasSubstr("delete sim runtime error: xcrun exited with status 1"));
    EXPECT_THAT(log.text(), HasSubstr("No runtime matching"));
}

TEST(RuntimeInstallerFeature, AddsADiskImageAndReportsTheToolsError) {
    State initial;
    initial.installed = kInstalled; // the lists come back the same whichever answers first
    Fixture f(initial);
    tw::testing::LogTail log;
    // The first answer dismisses the picker, so the first OpenLocalFile produces no action. The
    // second answer yields the broken image's path.
    f.picker.answers = {std::nullopt, "/images/broken.dmg"};
    f.store.send(act::OpenLocalFile{}); // dismissed: nothing
    f.store.send(act::OpenLocalFile{});
    f.store.receive(upd::LocalFilePath{"/images/broken.dmg"},
                    [](State &s) { s.install.localPath = "/images/broken.dmg"; });

    f.store.send(act::InstallLocal{"/images/broken.dmg"});
    f.store.receive(upd::Installing{true}, [](State &s) { s.installing = true; });
    // The error is cleared at the start of each add; here it is already empty, so the state
    // doesn't change.
    f.store.receive(upd::LocalInstallError{""});
    f.store.receive(upd::LocalInstallError{tw::testing::StandInXcrun::kAddError},
                    [](State &s) { s.install.localInstallError = tw::testing::StandInXcrun::kAddError; });
    f.receiveAddEnd(kInstalled, offered());
    EXPECT_THAT(log.text(), HasSubstr("add sim runtime error: "));

    // A good image: the error is cleared at the start.
    f.store.send(act::InstallLocal{"/images/iOS 17.dmg"});
    f.store.receive(upd::Installing{true}, [](State &s) { s.installing = true; });
    // This time the clear matters, because the previous add left an error.
    f.store.receive(upd::LocalInstallError{""}, [](State &s) { s.install.localInstallError.clear(); });
    f.receiveAddEnd(kInstalled, offered());
    f.store.finish();
    EXPECT_THAT(f.xcrun.calls(), ::testing::Contains("simctl|runtime|add|/images/iOS 17.dmg|"));
}

TEST(RuntimeInstallerFeature, TheCookieIsKeptPercentEncoded) {
    // Unsafe characters are percent-encoded, so " a/b+c=" becomes "%20a%2Fb%2Bc%3D". Existing %XX
    // sequences are kept as they are, so "a%2Fb" isn't encoded twice.
    const std::pair<std::string, std::string> cases[] = {
        {"abc123", "abc123"},
        {" a/b+c=", "%20a%2Fb%2Bc%3D"},
        {"a%2Fb", "a%2Fb"}, // already encoded
        {"", ""},
    };
    Fixture f;
    for (const auto &[typed, kept] : cases)
        f.store.send(upd::ADCDownloadAuth{typed},
                     [kept = kept](State &s) { s.install.ADCDownloadAuth = kept; });
    f.store.finish();
}

TEST(RuntimeInstallerFeature, ADownloadedImageIsAddedEvenWhenTheDownloadIsCancelled) {
    State initial;
    initial.installed = kInstalled;
    initial.install.matchRuntimes = offered();
    initial.install.ADCDownloadAuth = "a%2Fb";
    initial.install.localPath = "/images/chosen.dmg";
    Fixture f(initial);
    const auto tv = byId(offered(), "appletvos17.2");
    // Finds the tvOS row in the state by identifier, and throws if it's gone.
    const auto at = [](State &s) -> Runtime & {
        for (auto &r : s.install.matchRuntimes)
            if (r.identifier == "appletvos17.2")
                return r;
        throw std::logic_error("missing");
    };
    // A prepare with no part matches any address, because every string contains the empty string.
    auto stream = f.downloader.prepare();
    // Holding adds keeps the add running, so the cancel below lands while the image is being
    // added.
    f.xcrun.holdAdds();
    f.store.send(act::InstallRemote{tv});
    f.store.receive(upd::RuntimeStatus{tv, status::Downloading{}},
                    [&](State &s) { at(s).status = status::Downloading{}; });
    f.store.receive(upd::LocalInstallError{""});
    stream->yield(D::Downloading{" 1MiB/2GiB(0%)", 0});
    f.store.receive(upd::RuntimeDownloaderStatus{tv, D::Downloading{" 1MiB/2GiB(0%)", 0}}, [&](State &s) {
        at(s).downloaderStatus = D::Downloading{" 1MiB/2GiB(0%)", 0};
    });
    // The same value again, and unknown, leave the row alone.
    stream->yield(D::Downloading{" 1MiB/2GiB(0%)", 0});
    // A repeated status still produces an action but no state change, as does Unknown below.
    f.store.receive(upd::RuntimeDownloaderStatus{tv, D::Downloading{" 1MiB/2GiB(0%)", 0}});
    stream->yield(D::Unknown{});
    f.store.receive(upd::RuntimeDownloaderStatus{tv, D::Unknown{}});

    const std::string image = "/home/me/Downloads/tvOS_17.2_Simulator_Runtime.dmg";
    stream->yield(D::Downloaded{image});
    stream->finish();
    // Downloaded sets the row to Downloaded, then to Installing with the same image. The row's
    // status becomes Installing, and InstallLocal starts the usual add of that image.
    f.store.receive(upd::RuntimeDownloaderStatus{tv, D::Downloaded{image}},
                    [&](State &s) { at(s).downloaderStatus = D::Downloaded{image}; });
    f.store.receive(upd::RuntimeDownloaderStatus{tv, D::Installing{image}},
                    [&](State &s) { at(s).downloaderStatus = D::Installing{image}; });
    f.store.receive(upd::RuntimeStatus{tv, status::Installing{}},
                    [&](State &s) { at(s).status = status::Installing{}; });
    f.store.receive(act::InstallLocal{image});
    f.store.receive(upd::Installing{true}, [](State &s) { s.installing = true; });
    f.store.receive(upd::LocalInstallError{""});
    // The add runs; a cancel now only resets the row.
    f.store.send(act::CancelRemote{tv});
    f.store.receive(upd::RuntimeStatus{tv, status::Stoped{}},
                    [&](State &s) { at(s).status = status::Stoped{}; });
    f.xcrun.releaseAdds();
    f.receiveAddEnd(kInstalled, offered()); // also clears the path the user had chosen
    f.store.finish();

    // One download call: the address is built from the host and the runtime, with the stored
    // cookie, the downloads directory and an empty checksum.
    EXPECT_EQ(
        f.downloader.calls(),
        (std::vector<tw::testing::ScriptedDownloader::Call>{
            {"https://host.test/Developer_Tools/tvOS_17.2_Simulator_Runtime/tvOS_17.2_Simulator_Runtime.dmg",
             "a%2Fb", "/home/me/Downloads", ""}}));
    EXPECT_THAT(f.xcrun.calls(), ::testing::Contains("simctl|runtime|add|" + image + "|"));
}

TEST(RuntimeInstallerFeature, CancelAndRefusalStopTheRow) {
    State initial;
    initial.install.matchRuntimes = offered();
    Fixture f(initial);
    const auto watch = byId(offered(), "watchos10.2"), vision = byId(offered(), "xros1.0");
    // Returns a lookup by identifier that throws when the row is missing, usable inside any
    // mutator.
    auto row = [](const std::string &id) {
        return [id](State &s) -> Runtime & {
            for (auto &r : s.install.matchRuntimes)
                if (r.identifier == id)
                    return r;
            throw std::logic_error("missing");
        };
    };
    // Each download its own stream, whichever of the two asks first.
    auto watchStream = f.downloader.prepare(tw::xcoderuntime::downloadURLString(watch, ""));
    auto visionStream = f.downloader.prepare(tw::xcoderuntime::downloadURLString(vision, ""));
    f.store.send(act::InstallRemote{watch});
    f.store.receive(upd::RuntimeStatus{watch, status::Downloading{}},
                    [&](State &s) { row("watchos10.2")(s).status = status::Downloading{}; });
    f.store.receive(upd::LocalInstallError{""});
    f.store.send(act::InstallRemote{vision});
    f.store.receive(upd::RuntimeStatus{vision, status::Downloading{}},
                    [&](State &s) { row("xros1.0")(s).status = status::Downloading{}; });
    f.store.receive(upd::LocalInstallError{""});

    // The list is replaced while both run: the rows start afresh, progress still finds them.
    f.store.send(upd::MatchRuntimes{kMatch}, [](State &s) { s.install.matchRuntimes = kMatch; });
    watchStream->yield(D::Unauthorized{});
    f.store.receive(upd::RuntimeDownloaderStatus{watch, D::Unauthorized{}},
                    [&](State &s) { row("watchos10.2")(s).downloaderStatus = D::Unauthorized{}; });
    // Unauthorized stops the download. This needs no state change, because the fresh row's status
    // already matches.
    f.store.receive(upd::RuntimeStatus{watch, status::Stoped{}});
    watchStream->finish();

    f.store.send(act::CancelRemote{vision});
    // The cancel stops the row, which is already in that status after the reset.
    f.store.receive(upd::RuntimeStatus{vision, status::Stoped{}});
    // After the cancel, the stream's later values produce no action, which finish() would
    // otherwise report.
    visionStream->yield(D::Downloaded{"/late.dmg"}); // cancelled: never arrives
    f.store.finish();
    // The cancel ended the vision stream.
    EXPECT_TRUE(visionStream->ended());
}

TEST(RuntimeInstallerFeature, DownloadsThroughAria2cAndAddsTheImage) {
    tw::testing::LocalServer server;
    tw::testing::TempDir downloads;
    const std::string dmg = "/Developer_Tools/iOS_17.0_Simulator_Runtime/iOS_17.0_Simulator_Runtime.dmg";
    // The local server serves 100000 'd' bytes at the path of the iOS 17.0 image.
    server.route(dmg, 200, std::string(100'000, 'd'));
    tw::testing::ScopedEnv site(tw::xcoderuntime::kDownloadHostVariable, server.base().c_str());
    tw::xcoderuntime::Aria2Downloader aria2c;
    Fixture f;
    f.deps = Deps{&aria2c, &f.picker, downloads.path().string(), server.base()};
    auto ios = byId(kMatch, "iphoneos17.2");
    // The download address is built from the version, so 17.0 makes it hit the served route.
    ios.version = "17.0";
    State initial;
    initial.install.matchRuntimes = {ios};
    initial.install.ADCDownloadAuth = "a%2Fb";
    // A store of its own, seeded with the single iOS row. Its reducer reads f.deps by reference.
    TestStore<State, Action> store(initial, [&](State &s, const Action &a) { return reduce(s, a, f.deps); });

    const auto image = (downloads.path() / "iOS_17.0_Simulator_Runtime.dmg").string();
    store.send(act::InstallRemote{ios});
    // Settled means xcrun has been called, installing is off and no effect is still running.
    auto settled = [&] {
        return !f.xcrun.calls().empty() && !store.state().installing && store.runtime()->runningJobs() == 0;
    };
    // Waits up to 60 seconds, skipping received actions instead of asserting each one, since real
    // download progress varies from run to run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
        store.scheduler().waitForWork(std::chrono::milliseconds(100));
        store.skipReceivedActions();
    }
    store.finish();
    EXPECT_THAT(f.xcrun.calls(), ::testing::Contains("simctl|runtime|add|" + image + "|"));
    // The image on disk is byte for byte what the server sent.
    EXPECT_EQ(tw::testing::TempDir::read(image), std::string(100'000, 'd'));
    EXPECT_EQ(server.requests().at(0).headers["Cookie"],
              "ADCDownloadAuth=a%2Fb;"); // aria2c ends the list with ";"
}

} // namespace
