#include "features/xcoderuntime/XcodeRuntimesFeature.h"
#include "features/xcoderuntime/ScriptedDownloads.h"

#include "testing/TestStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tw::xcoderuntimes;
using tw::testing::TestStore;
namespace adcauth = tw::adcauth;
namespace xcodedownload = tw::xcodedownload;
namespace runtimeinstaller = tw::runtimeinstaller;

namespace {

TEST(XcodeRuntimesFeature, EveryCookieChangeReachesBothDownloaders) {
    tw::testing::RecordingUrls urls;
    Deps deps;
    deps.ADCDownloadAuth.urls = &urls;
    TestStore<State, Action> store(State{}, [&](State &s, const Action &a) { return reduce(s, a, deps); });

    for (const std::string typed : {" a/b ", ""}) {
        store.send(adcauth::Action(adcauth::upd::ADCDownloadAuth{typed}),
                   [&](State &s) { s.ADCDownloadAuth.ADCDownloadAuth = typed; });
        store.receive(adcauth::Action(adcauth::dlg::UpdatedADCDownloadAuth{typed}));
        store.receive(xcodedownload::Action(xcodedownload::upd::ADCDownloadAuth{typed}),
                      [&](State &s) { s.xcodeDownload.ADCDownloadAuth = typed; });
        // The runtime installer keeps it percent-encoded.
        store.receive(runtimeinstaller::Action(runtimeinstaller::upd::ADCDownloadAuth{typed}), [&](State &s) {
            s.runtimeInstaller.install.ADCDownloadAuth = typed.empty() ? "" : "%20a%2Fb%20";
        });
    }

    // The two pages change nothing.
    store.send(adcauth::Action(adcauth::act::OpenPage{adcauth::Open::ADCDownloadPage}));
    store.send(adcauth::Action(adcauth::act::OpenPage{adcauth::Open::ADCDownloadAuthHelper}));
    store.finish();
    EXPECT_THAT(urls.opened(),
                ::testing::UnorderedElementsAre("https://developer.apple.com/download/all/",
                                                "https://tarnwick.orvenna.fun/how_to_get_adcdownload_auth/"));
}

} // namespace
