// The Copilot pane's feature: the Copilot settings the caret overlay uses (enable switch, removal of
// trailing newlines, the suggestion panel's font size and light and dark themes), and everything
// the pane does with the language server: install, update, uninstall, version, sign-in status,
// device-code sign-in and sign-out, the `node` lookup and the check for a newer release.
#pragma once

#include "base/Signal.h"
#include "copilot/Endpoints.h"
#include "copilot/Installer.h"
#include "features/shared/AnalyticsEvent.h"
#include "features/shared/Settings.h"
#include "store/Effect.h"
#include "support/Shell.h"

#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tw::prefcopilot {

using InstallStep = copilot::Installer::Step;
using VersionResponse = copilot::endpoints::GetVersion::Response;
using StatusResponse = copilot::endpoints::CheckStatus::Response;
using SignInResponse = copilot::endpoints::SignInInitiate::Response;
using SignInConfirmResponse = copilot::endpoints::SignInConfirm::Response;
using SignOutResponse = copilot::endpoints::SignOut::Response;

// Setting keys in the user defaults (the stored spelling, "coplilot", is kept).
inline constexpr const char *kEnableKey = "pref.coplilot.enable";
inline constexpr const char *kRemoveNewlineKey = "pref.coplilot.removeNewline";
inline constexpr const char *kFontSizeKey = "pref.coplilot.theme.fontSize";
inline constexpr const char *kLightThemeKey = "pref.coplilot.theme.light";
inline constexpr const char *kDarkThemeKey = "pref.coplilot.theme.dark";
// The access token of the release check: the environment variable when set and not empty, else
// the setting; none by default, and then the request carries no Authorization header.
inline constexpr const char *kGitHubTokenKey = "pref.copilot.githubToken";
inline constexpr const char *kGitHubTokenVariable = "TARNWICK_GITHUB_TOKEN";
// The largest answer the release check's tag list may be.
inline constexpr std::size_t kReleaseTagsMaxBytes = 1024 * 1024;
// The release check's cancellation identifier.
inline constexpr const char *kFetchNewVersionId = "fetchNewVersion";

enum class SettingStyle { light, dark };

struct Theme {
    int fontSize = 12;
    SettingStyle settingStyle = SettingStyle::light; // which theme the pane edits; not stored
    std::string lightTheme = "xcode";
    std::string darkTheme = "atom-one-dark";
    bool operator==(const Theme &) const = default;
};

// The pane's pieces of work that can fail.
enum class Work { install, uninstall, getVersion, checkStatus, signIn, signInConfirm, signOut };

// Why a request to the language server failed.
struct RequestError {
    RequestError(std::string text, bool notStarted = false)
        : message(std::move(text)), serverDidNotStart(notStarted) {}
    RequestError(const char *text) : message(text) {}
    std::string message;
    // The server did not start (its Node is too old, it exited at once, ...): `message` says why in
    // words, and whether anyone is signed in is unknown.
    bool serverDidNotStart = false;
    bool operator==(const RequestError &) const = default;
};

struct State {
    bool enable = false;
    InstallStep installStep = InstallStep::uninstalled;
    std::optional<VersionResponse> version;
    StatusResponse status{copilot::SignStatus::NotSignedIn, std::nullopt};
    std::optional<SignInResponse> signIn; // the pending device-code sign-in
    std::string currentVersion = "1.11.4";
    std::optional<std::string> newVersion; // set only when it differs from currentVersion
    std::vector<std::string> nodePaths;
    // Busy flags: each set by the action that starts its work, cleared by the update carrying its
    // result, or by the failure of that work.
    bool installing = false;
    bool gettingVersion = false;
    bool signIning = false;
    bool signInConfirming = false;
    bool checkingStatus = false;
    bool fetchingNodePath = false;
    bool hasNewVersion = false;
    bool removeNewline = false;
    Theme theme;
    // The last failure, shown by the pane until the user starts other work.
    std::optional<std::string> error;
    // Why the language server did not start, until a server answers: the pane then offers no
    // sign-in, since whether anyone is signed in is unknown.
    std::optional<std::string> serverProblem;
    bool operator==(const State &) const = default;
};

namespace theme {
struct FontSize {
    int value;
    bool operator==(const FontSize &) const = default;
};
struct SettingStyle {
    prefcopilot::SettingStyle value;
    bool operator==(const SettingStyle &) const = default;
};
struct LightTheme {
    std::string value;
    bool operator==(const LightTheme &) const = default;
};
struct DarkTheme {
    std::string value;
    bool operator==(const DarkTheme &) const = default;
};
} // namespace theme
using ThemeUpdate = std::variant<theme::FontSize, theme::SettingStyle, theme::LightTheme, theme::DarkTheme>;

namespace upd {
struct Enable {
    bool value;
    bool operator==(const Enable &) const = default;
};
struct Step {
    InstallStep value;
    bool operator==(const Step &) const = default;
};
struct Version {
    VersionResponse value;
    bool operator==(const Version &) const = default;
};
struct Status {
    StatusResponse value;
    bool operator==(const Status &) const = default;
};
struct SignIn {
    std::optional<SignInResponse> value;
    bool operator==(const SignIn &) const = default;
};
struct NodePaths {
    std::vector<std::string> paths;
    bool operator==(const NodePaths &) const = default;
};
struct CurrentVersion {
    std::string value;
    bool operator==(const CurrentVersion &) const = default;
};
struct NewVersion {
    std::string value;
    bool operator==(const NewVersion &) const = default;
};
struct RemoveNewline {
    bool value;
    bool operator==(const RemoveNewline &) const = default;
};
struct Theme {
    ThemeUpdate value;
    bool operator==(const Theme &) const = default;
};
struct CleanCopilots : Signal<CleanCopilots> {};
// A piece of work failed; `message` says why.
struct Failed {
    Work work;
    std::string message;
    bool serverDidNotStart = false; // see RequestError
    bool operator==(const Failed &) const = default;
};
} // namespace upd

namespace act {
struct Install : Signal<Install> {};
struct Uninstall : Signal<Uninstall> {};
struct GetVersion : Signal<GetVersion> {};
struct CheckStatus : Signal<CheckStatus> {};
struct SignIn : Signal<SignIn> {};
struct SignInConfirm : Signal<SignInConfirm> {};
struct SignOut : Signal<SignOut> {};
struct FetchNodePath : Signal<FetchNodePath> {};
struct FetchNewVersion : Signal<FetchNewVersion> {};
// The pane came on screen: logged; the node paths and the newest release are fetched, and the
// installed server's version and status asked.
struct ScreenShown : Signal<ScreenShown> {};
} // namespace act

using Action = std::variant<upd::Enable, upd::Step, upd::Version, upd::Status, upd::SignIn, upd::NodePaths,
                            upd::CurrentVersion, upd::NewVersion, upd::RemoveNewline, upd::Theme,
                            upd::CleanCopilots, upd::Failed, act::Install, act::Uninstall, act::GetVersion,
                            act::CheckStatus, act::SignIn, act::SignInConfirm, act::SignOut,
                            act::FetchNodePath, act::FetchNewVersion, act::ScreenShown>;

// The language server and the command-line tools as the pane uses them. Every call blocks its
// thread (an effect's) and may run on any thread; failures come back as text.
class CopilotService {
public:
    using StepHandler = std::function<void(InstallStep)>;
    virtual ~CopilotService() = default;

    // The installed server's version ("1.11.4" when none can be read) and install step.
    virtual std::string currentVersion() = 0;
    virtual InstallStep currentStep() = 0;
    // Reports each step through `onStep`, in order.
    virtual Result<void, std::string> install(const std::string &version, const StepHandler &onStep,
                                              std::stop_token stop) = 0;
    virtual Result<void, std::string> uninstall(const StepHandler &onStep) = 0;
    // Requests to the server of the file-system root. A request whose `stop` is requested is given
    // up and cancelled at the server; it fails.
    virtual Result<VersionResponse, RequestError> getVersion(std::stop_token stop) = 0;
    virtual Result<StatusResponse, RequestError> checkStatus(std::stop_token stop) = 0;
    virtual Result<SignInResponse, RequestError> signInInitiate(std::stop_token stop) = 0;
    virtual Result<SignInConfirmResponse, RequestError> signInConfirm(std::stop_token stop) = 0;
    virtual Result<SignOutResponse, RequestError> signOut(std::stop_token stop) = 0;
    // Drops every cached language-server client.
    virtual void clearInstances() = 0;
    // What `which node` prints.
    virtual Result<std::string, ShellError> whichNode() = 0;
    // The release tags of the language server's repository, as the API answers (JSON text).
    virtual Result<std::string, ShellError> releaseTags() = 0;
};

struct Deps {
    Settings *settings = nullptr; // the user defaults
    Analytics *analytics = nullptr;
    CopilotService *copilot = nullptr;
};

// The pane's starting state: the stored settings with the given install step and installed version.
State defaultState(Settings &settings, InstallStep installStep, std::string currentVersion);

// The newest release's version from the tag list: the first tag's "name" without one leading "v";
// nothing unless the text is a JSON list of objects whose first one has a text "name".
std::optional<std::string> newestReleaseVersion(const std::string &tagsJSON);

// The paths `which` printed, one per line, empty lines dropped.
std::vector<std::string> nodePathsOf(const std::string &output);

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::prefcopilot

namespace tw {
struct PrefCopilotFeature {
    using State = prefcopilot::State;
    using Action = prefcopilot::Action;
};
} // namespace tw
