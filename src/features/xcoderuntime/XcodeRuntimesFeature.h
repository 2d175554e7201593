// The "Xcode & Runtimes" screen: the download tool's status, the download cookie, the Xcode
// release downloads and the simulator-runtime installer, with the cookie passed on to both
// downloaders whenever it changes.
#pragma once

#include "base/Signal.h"
#include "features/xcoderuntime/ADCDownloadAuthFeature.h"
#include "features/xcoderuntime/Aria2StatusFeature.h"
#include "features/xcoderuntime/RuntimeInstallerFeature.h"
#include "features/xcoderuntime/XcodeDownloadFeature.h"
#include "store/Effect.h"

#include <variant>

namespace tw {
class Analytics;
}

namespace tw::xcoderuntimes {

struct State {
    aria2status::State aria2;
    adcauth::State ADCDownloadAuth;
    xcodedownload::State xcodeDownload;
    runtimeinstaller::State runtimeInstaller;
    bool operator==(const State &) const = default;
};

namespace act {
// The screen came on (logged).
struct ScreenShown : Signal<ScreenShown> {};
} // namespace act

using Action = std::variant<aria2status::Action, adcauth::Action, xcodedownload::Action,
                            runtimeinstaller::Action, act::ScreenShown>;

struct Deps {
    Analytics *analytics = nullptr;
    aria2status::Deps aria2;
    adcauth::Deps ADCDownloadAuth;
    xcodedownload::Deps xcodeDownload;
    runtimeinstaller::Deps runtimeInstaller;
};

// The children on their own parts of the state, then the cookie forwarding. Main thread.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::xcoderuntimes

namespace tw {
struct XcodeRuntimesFeature {
    using State = xcoderuntimes::State;
    using Action = xcoderuntimes::Action;
};
} // namespace tw
