// Whether the download tool `aria2c` can be found, and its installation: with Homebrew on request,
// or, on a system whose own package manager is the way, the command that installs it.
#pragma once

#include "base/Signal.h"
#include "features/shared/UrlOpener.h"
#include "store/Effect.h"

#include <string>
#include <string_view>
#include <variant>

namespace tw::aria2status {

struct State {
    bool installing = false;       // an installation is running
    bool installed = false;        // the last check found aria2c
    bool showInstallBrew = false;  // the sheet asking for Homebrew is shown
    bool showInstallAria2 = false; // the sheet offering the manual command is shown
    // The system's own command that installs aria2 ("sudo apt install aria2" on Debian), offered
    // in place of the Homebrew installation; empty where Homebrew is the way.
    std::string installCommand;
    bool operator==(const State &) const = default;
};

namespace act {
// Looks for aria2c on the command path.
struct Fetch : Signal<Fetch> {};
// Installs aria2 with Homebrew, then looks again.
struct Install : Signal<Install> {};
// Opens Homebrew's home page (kHomebrewPage).
struct OpenHomebrewPage : Signal<OpenHomebrewPage> {};
} // namespace act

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

using Action = std::variant<act::Fetch, act::Install, act::OpenHomebrewPage, upd::Installing, upd::Installed,
                            upd::ShowInstallBrew, upd::ShowInstallAria2>;

// The command lines run through Shell ("which aria2c", "which brew", "brew install aria2").
struct Deps {
    UrlOpener *urls = nullptr; // Homebrew's page
};

// Homebrew's home page, offered when it is missing.
inline constexpr const char *kHomebrewPage = "https://brew.sh";
// What the user can run by hand when the installation fails.
inline constexpr const char *kManualInstallCommand = "brew install aria2";

// The command of the system described by `osRelease` (the text of /etc/os-release) that installs
// aria2, chosen by its ID, else the first of its ID_LIKE that is known; empty for others.
std::string installCommandFor(std::string_view osRelease);
// The same for this system; empty where there is no /etc/os-release (macOS) or it is not known.
std::string installCommand();

// Main thread. Fetch and Install run their commands off the main thread; neither is cancellable.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::aria2status

namespace tw {
struct Aria2StatusFeature {
    using State = aria2status::State;
    using Action = aria2status::Action;
};
} // namespace tw
