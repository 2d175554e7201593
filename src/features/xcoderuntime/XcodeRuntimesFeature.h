// The "Xcode & Runtimes" screen: the download tool's status, the download cookie, the Xcode
// release downloads and the simulator-runtime installer.
#pragma once

#include "features/shared/Services.h"
#include "store/Effect.h"

#include <string>
#include <variant>
#include <vector>

namespace tw::aria2status {
struct State {
    bool installing = false, installed = false, showInstallBrew = false, showInstallAria2 = false;
    bool operator==(const State &) const = default;
};
namespace upd {
struct Installing {
    bool value;
    bool operator==(const Installing &) const = default;
};
struct Installed {
    bool value;
    bool operator==(const Installed &) const = default;
};
struct ShowInstallBrew {
    bool value;
    bool operator==(const ShowInstallBrew &) const = default;
};
struct ShowInstallAria2 {
    bool value;
    bool operator==(const ShowInstallAria2 &) const = default;
};
} // namespace upd
using Action = std::variant<upd::Installing, upd::Installed, upd::ShowInstallBrew, upd::ShowInstallAria2>;
} // namespace tw::aria2status

namespace tw::adcauth {
struct State {
    std::string ADCDownloadAuth;
    bool operator==(const State &) const = default;
};
enum class Open { ADCDownloadAuthHelper, ADCDownloadPage };
namespace act {
struct OpenPage {
    adcauth::Open page;
    bool operator==(const OpenPage &) const = default;
};
} // namespace act
namespace upd {
struct ADCDownloadAuth {
    std::string value;
    bool operator==(const ADCDownloadAuth &) const = default;
};
} // namespace upd
namespace dlg {
struct UpdatedADCDownloadAuth {
    std::string value;
    bool operator==(const UpdatedADCDownloadAuth &) const = default;
};
} // namespace dlg
using Action = std::variant<act::OpenPage, upd::ADCDownloadAuth, dlg::UpdatedADCDownloadAuth>;
} // namespace tw::adcauth

namespace tw::xcodedownload {
struct State {
    bool fetching = false;
    bool downloading = false;
    std::vector<std::string> availableXcodes; // display names until the release feed lands
    std::string selected;
    std::string ADCDownloadAuth;
    bool operator==(const State &) const = default;
};
namespace act {
struct Fetch {
    bool operator==(const Fetch &) const = default;
};
} // namespace act
namespace upd {
struct ADCDownloadAuth {
    std::string value;
    bool operator==(const ADCDownloadAuth &) const = default;
};
} // namespace upd
using Action = std::variant<act::Fetch, upd::ADCDownloadAuth>;
} // namespace tw::xcodedownload

namespace tw::runtimeinstaller {
struct State {
    std::vector<std::string> installed;
    std::string ADCDownloadAuth;
    bool installing = false;
    bool operator==(const State &) const = default;
};
namespace act {
struct FetchRuntimes {
    bool operator==(const FetchRuntimes &) const = default;
};
} // namespace act
namespace upd {
struct ADCDownloadAuth {
    std::string value;
    bool operator==(const ADCDownloadAuth &) const = default;
};
} // namespace upd
using Action = std::variant<act::FetchRuntimes, upd::ADCDownloadAuth>;
} // namespace tw::runtimeinstaller

namespace tw::xcoderuntimes {

struct State {
    aria2status::State aria2;
    adcauth::State ADCDownloadAuth;
    xcodedownload::State xcodeDownload;
    runtimeinstaller::State runtimeInstaller;
    bool operator==(const State &) const = default;
};

using Action =
    std::variant<aria2status::Action, adcauth::Action, xcodedownload::Action, runtimeinstaller::Action>;

inline constexpr const char *kDownloadHelpPage = "https://tarnwick.orvenna.fun/how_to_get_adcdownload_auth/";
inline constexpr const char *kDownloadPage = "https://developer.apple.com/download/all/";

struct Deps {
    UrlOpener *urls = nullptr;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::xcoderuntimes

namespace tw {
struct XcodeRuntimesFeature {
    using State = xcoderuntimes::State;
    using Action = xcoderuntimes::Action;
};
} // namespace tw
