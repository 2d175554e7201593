/*
 * Tests the xcode-and-runtimes feature's reducer through its `Deps`. A cookie typed into the auth
 * sub-feature must reach both the Xcode downloader's state and the runtime installer's state.
 * Page-opening actions must go out through the injected URL opener. The user's own choices must be
 * logged by their actions' effects, while follow-up actions log nothing. `TestStore` runs `reduce`
 * with the given deps. `send` applies an action and checks the expected state change. `receive`
 * checks, in order, each action the effects send back.
 */
#include "features/xcoderuntime/XcodeRuntimesFeature.h"
#include "features/xcoderuntime/ScriptedDownloads.h"

#include "testing/Fakes.h"
#include "testing/TestStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tw::xcoderuntimes;
using tw::testing::TestStore;
namespace adcauth = tw::adcauth;
namespace xcodedownload = tw::xcodedownload;
namespace runtimeinstaller = tw::runtimeinstaller;

namespace {

// One cookie change fans out through several actions: the auth sub-feature's update, its delegate
// notice, and one update each for the downloader and the installer, each received in that order.
TEST(XcodeRuntimesFeature, EveryCookieChangeReachesBothDownloaders) {
    tw::testing::RecordingUrls urls;
    Deps deps;
    deps.ADCDownloadAuth.urls = &urls;
    TestStore<State, Action> store(State{}, [&](State &s, const Action &a) { return reduce(s, a, deps); });

    // Run once with a value that has spaces and a slash, and once with an empty one, so clearing
    // the cookie must propagate as well as setting it.
    for (const std::string typed : {" a/b ", ""}) {
        store.send(adcauth::Action(adcauth::upd::ADCDownloadAuth{typed}),
                   [&](State &s) { s.ADCDownloadAuth.ADCDownloadAuth = typed; });
        // The auth sub-feature reports the change through a delegate action, and the parent turns
        // that into the two downloader updates received next.
        store.receive(adcauth::Action(adcauth::dlg::UpdatedADCDownloadAuth{typed}));
        store.receive(xcodedownload::Action(xcodedownload::upd::ADCDownloadAuth{typed}),
                      [&](State &s) { s.xcodeDownload.ADCDownloadAuth = typed; });
        // The runtime installer keeps it percent-encoded.
        store.receive(runtimeinstaller::Action(runtimeinstaller::upd::ADCDownloadAuth{typed}), [&](State &s) {
            // An empty cookie stays empty; only a non-empty one is stored encoded.
            s.runtimeInstaller.install.ADCDownloadAuth = typed.empty() ? "" : "%20a%2Fb%20";
        });
    }

    // The two pages change nothing.
    store.send(adcauth::Action(adcauth::act::OpenPage{adcauth::Open::ADCDownloadPage}));
    store.send(adcauth::Action(adcauth::act::OpenPage{adcauth::Open::ADCDownloadAuthHelper}));
    // The opened URLs are checked only after the store has finished, once the page effects have
    // run.
    store.finish();
    // Compared without order, so the test does not depend on the order in which the two page
    // effects open their URLs.
    EXPECT_THAT(urls.opened(),
                ::testing::UnorderedElementsAre("https://developer.apple.com/download/all/",
                                                "https://tarnwick.orvenna.fun/how_to_get_adcdownload_auth/"));
}

// Runs what an effect does on the main thread (where it logs), not its jobs (downloads, `xcrun`).
void runMainParts(const tw::Effect<Action> &effect) {
    using E = tw::Effect<Action>;
    // Only `RunMain` jobs are run, each with a send that drops what it is given. `Merge` and
    // `Concatenate` are walked into in order, and `Cancellable` is unwrapped. Any other node kind
    // is skipped, so no background work starts.
    std::visit(
        [](const auto &n) {
            using T = std::decay_t<decltype(n)>;
            // `if constexpr` picks a branch per alternative of the node variant, so a node kind
            // that matches no branch compiles to nothing and is ignored.
            if constexpr (std::is_same_v<T, E::RunMain>)
                n.job([](Action) {});
            else if constexpr (std::is_same_v<T, E::Merge> || std::is_same_v<T, E::Concatenate>)
                for (const auto &e : n.effects)
                    runMainParts(e);
            else if constexpr (std::is_same_v<T, E::Cancellable>)
                runMainParts(*n.inner);
        },
        effect.node());
}

// The screen coming on and the user's downloads, cancels and installs are logged by their actions'
// effects (the views only send them); what the feature sends on its own is not.
TEST(XcodeRuntimesFeature, TheUsersChoicesAreLoggedByTheirEffects) {
    tw::testing::Journal journal;
    tw::testing::FakeAnalytics analytics(journal);
    Deps deps;
    // One fake serves the feature and both sub-features, so whichever reducer does the logging,
    // its entry lands in the same journal.
    deps.analytics = deps.xcodeDownload.analytics = deps.runtimeInstaller.analytics = &analytics;
    // Default values suffice, since the expected entries carry fixed item ids and no data from the
    // Xcode or the runtime.
    const xcodedownload::XcodeInfo xcode{};
    const tw::xcoderuntime::Runtime runtime{};
    const std::vector<std::pair<Action, std::string>> cases{
        {act::ScreenShown{}, "log screen_view screen_name=show.xcode&runtime"},
        {xcodedownload::Action(xcodedownload::act::Download{xcode}),
         "log select_content item_id=click.xcodeRuntime.xcode.download"},
        {xcodedownload::Action(xcodedownload::act::Cancel{xcode}),
         "log select_content item_id=click.xcodeRuntime.xcode.cancel"},
        {runtimeinstaller::Action(runtimeinstaller::act::InstallChosen{"/images/iOS.dmg"}),
         "log select_content item_id=click.xcodeRuntime.installLocalRuntime"},
        {runtimeinstaller::Action(runtimeinstaller::act::InstallRemote{runtime}),
         "log select_content item_id=click.xcodeRuntime.remoteRuntime.install"},
        {runtimeinstaller::Action(runtimeinstaller::act::CancelRemote{runtime}),
         "log select_content item_id=click.xcodeRuntime.remoteRuntime.cancel"},
        // The add that follows a finished download is no choice of the user's.
        {runtimeinstaller::Action(runtimeinstaller::act::InstallLocal{"/images/iOS.dmg"}), ""},
    };
    for (const auto &[action, logged] : cases) {
        // The journal is shared by every case, so each case notes its size first and compares only
        // the entries added after it.
        const auto before = journal.entries().size();
        State s;
        // A fresh `State` for each case keeps one case's state from changing what the next one
        // logs.
        runMainParts(reduce(s, action, deps));
        const auto entries = journal.entries();
        // An empty expectation means no entry at all, which is what the `InstallLocal` row checks.
        EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<long>(before), entries.end()),
                  logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{logged});
    }
}

// The Homebrew link is sent by the aria2 status sub-feature and must reach the opener wired into
// `deps.aria2`.
TEST(XcodeRuntimesFeature, HomebrewsPageOpensThroughTheOpener) {
    tw::testing::RecordingUrls urls;
    Deps deps;
    deps.aria2.urls = &urls;
    TestStore<State, Action> store(State{}, [&](State &s, const Action &a) { return reduce(s, a, deps); });
    store.send(tw::aria2status::Action(tw::aria2status::act::OpenHomebrewPage{}));
    store.finish();
    EXPECT_EQ(urls.opened(), std::vector<std::string>{"https://brew.sh"});
}

} // namespace
