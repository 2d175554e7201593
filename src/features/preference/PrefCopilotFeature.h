// The Copilot pane: enable switch, suggestion theme, install and sign-in of the language server.
#pragma once

#include "features/shared/AnalyticsEvent.h"
#include "features/shared/Settings.h"
#include "store/Effect.h"

#include <optional>
#include <string>
#include <variant>

namespace tw::prefcopilot {

// Steps of installing or removing the language server.
enum class InstallStep { uninstalled, downloading, downloaded, uninstalling, decompressing, installed };

// The language server's answer to a status check, a sign-in confirmation or a sign-out.
struct StatusResponse {
    std::string status; // "OK", "NotSignedIn", ...
    std::optional<std::string> user;
    bool operator==(const StatusResponse&) const = default;
};

enum class SettingStyle { light, dark };

struct Theme {
    int fontSize = 12;
    std::string lightTheme = "xcode";
    std::string darkTheme = "atom-one-dark";
    SettingStyle settingStyle = SettingStyle::light;
    bool operator==(const Theme&) const = default;
};

struct State {
    bool enable = false;
    bool removeNewline = false;
    Theme theme;
    bool installing = false;
    bool signingIn = false;
    std::optional<InstallStep> step;
    std::optional<StatusResponse> status;
    bool operator==(const State&) const = default;
};

// Setting keys (the spelling is the stored one).
inline constexpr const char* kEnableKey = "pref.coplilot.enable";
inline constexpr const char* kRemoveNewlineKey = "pref.coplilot.removeNewline";
inline constexpr const char* kFontSizeKey = "pref.coplilot.theme.fontSize";
inline constexpr const char* kLightThemeKey = "pref.coplilot.theme.light";
inline constexpr const char* kDarkThemeKey = "pref.coplilot.theme.dark";

// The pane's starting state, read from the stored settings.
State defaultState(Settings& settings);

namespace theme {
struct FontSize {
    int value;
    bool operator==(const FontSize&) const = default;
};
struct LightTheme {
    std::string value;
    bool operator==(const LightTheme&) const = default;
};
struct DarkTheme {
    std::string value;
    bool operator==(const DarkTheme&) const = default;
};
struct SettingStyle {
    prefcopilot::SettingStyle value;
    bool operator==(const SettingStyle&) const = default;
};
} // namespace theme
using ThemeUpdate = std::variant<theme::FontSize, theme::LightTheme, theme::DarkTheme, theme::SettingStyle>;

namespace upd {
struct Enable {
    bool value;
    bool operator==(const Enable&) const = default;
};
struct RemoveNewline {
    bool value;
    bool operator==(const RemoveNewline&) const = default;
};
struct Theme {
    ThemeUpdate value;
    bool operator==(const Theme&) const = default;
};
struct Step {
    InstallStep value;
    bool operator==(const Step&) const = default;
};
struct Status {
    StatusResponse value;
    bool operator==(const Status&) const = default;
};
struct Version {
    std::string value;
    bool operator==(const Version&) const = default;
};
struct SignIn {
    std::string userCode;
    std::string verificationUri;
    bool operator==(const SignIn&) const = default;
};
struct NodePaths {
    std::vector<std::string> paths;
    bool operator==(const NodePaths&) const = default;
};
struct CurrentVersion {
    std::string value;
    bool operator==(const CurrentVersion&) const = default;
};
struct NewVersion {
    std::string value;
    bool operator==(const NewVersion&) const = default;
};
struct CleanCopilots {
    bool operator==(const CleanCopilots&) const = default;
};
} // namespace upd
namespace act {
struct Install {
    bool operator==(const Install&) const = default;
};
struct SignIn {
    bool operator==(const SignIn&) const = default;
};
struct FetchNewVersion {
    bool operator==(const FetchNewVersion&) const = default;
};
} // namespace act

using Action = std::variant<upd::Enable, upd::RemoveNewline, upd::Theme, upd::Step, upd::Status, upd::Version,
                            upd::SignIn, upd::NodePaths, upd::CurrentVersion, upd::NewVersion, upd::CleanCopilots,
                            act::Install, act::SignIn, act::FetchNewVersion>;

// What the pane asks of the language-server client. Each call runs on an effect's thread and
// reports through `send`.
class CopilotService {
public:
    virtual ~CopilotService() = default;
    virtual void install(std::optional<std::string> version, const Send<Action>& send, std::stop_token stop) = 0;
    virtual void signIn(const Send<Action>& send, std::stop_token stop) = 0;
    virtual void fetchNewVersion(const Send<Action>& send, std::stop_token stop) = 0;
};

struct Deps {
    Settings* settings = nullptr;
    Analytics* analytics = nullptr;
    CopilotService* copilot = nullptr;
};

Effect<Action> reduce(State& state, const Action& action, const Deps& deps);

} // namespace tw::prefcopilot

namespace tw {
struct PrefCopilotFeature {
    using State = prefcopilot::State;
    using Action = prefcopilot::Action;
};
} // namespace tw
