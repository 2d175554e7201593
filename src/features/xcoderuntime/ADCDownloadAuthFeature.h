// The field for the user's Apple download cookie (ADCDownloadAuth): holds the value, reports every
// change to its parent and opens the pages that explain where to find it. The value lives in
// memory only.
#pragma once

#include "features/shared/UrlOpener.h"
#include "store/Effect.h"

#include <string>
#include <variant>

namespace tw::adcauth {

struct State {
    std::string ADCDownloadAuth; // as typed or pasted: never trimmed or checked
    bool operator==(const State &) const = default;
};

enum class Open {
    ADCDownloadAuthHelper, // the page on how to get the cookie
    ADCDownloadPage        // Apple's developer download page
};

namespace act {
struct OpenPage {
    adcauth::Open page;
    bool operator==(const OpenPage &) const = default;
};
} // namespace act
namespace upd {
// The field's whole new text.
struct ADCDownloadAuth {
    std::string value;
    bool operator==(const ADCDownloadAuth &) const = default;
};
} // namespace upd
namespace dlg {
// The value after a change, for the parent.
struct UpdatedADCDownloadAuth {
    std::string value;
    bool operator==(const UpdatedADCDownloadAuth &) const = default;
};
} // namespace dlg

using Action = std::variant<act::OpenPage, upd::ADCDownloadAuth, dlg::UpdatedADCDownloadAuth>;

inline constexpr const char *kDownloadHelpPage = "https://tarnwick.orvenna.fun/how_to_get_adcdownload_auth/";
inline constexpr const char *kDownloadPage = "https://developer.apple.com/download/all/";

struct Deps {
    UrlOpener *urls = nullptr;
};

// Main thread.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::adcauth

namespace tw {
struct ADCDownloadAuthFeature {
    using State = adcauth::State;
    using Action = adcauth::Action;
};
} // namespace tw
