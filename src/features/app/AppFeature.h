// The root feature: every feature's state in one place, the start-up fan-out and the routing that
// turns one feature's reports into another feature's actions. Features never call each other.
#pragma once

#include "base/Signal.h"
#include "features/chat/ChatFeature.h"
#include "features/cleanfordeveloper/CleanForDeveloperFeature.h"
#include "features/cursor/CursorFeature.h"
#include "features/feedback/FeedbackFeature.h"
#include "features/home/HomeFeature.h"
#include "features/icon/TarnwickIconFeature.h"
#include "features/menu/MenuFeature.h"
#include "features/preference/PreferenceFeature.h"
#include "features/queryerrorcode/QueryErrorCodeFeature.h"
#include "features/updater/UpdaterFeature.h"
#include "features/xcoderuntime/XcodeRuntimesFeature.h"
#include "store/Effect.h"

#include <variant>

namespace tw::app {

struct State {
    home::State home;
    menu::State menu;
    preference::State preference;
    cleanfordeveloper::State cleanForDeveloper;
    queryerrorcode::State queryErrorCode;
    xcoderuntimes::State xcodeRuntimes;
    updater::State updater;
    feedback::State feedback;
    chat::State chat;
    cursor::State cursor;
    icon::State tarnwickIcon;
    bool operator==(const State &) const = default;
};

namespace act {
struct Setup : Signal<Setup> {};
} // namespace act

using Action = std::variant<home::Action, menu::Action, preference::Action, cleanfordeveloper::Action,
                            queryerrorcode::Action, xcoderuntimes::Action, updater::Action, feedback::Action,
                            chat::Action, cursor::Action, icon::Action, act::Setup>;

struct Deps {
    home::Deps home;
    menu::Deps menu;
    preference::Deps preference;
    cleanfordeveloper::Deps cleanForDeveloper;
    queryerrorcode::Deps queryErrorCode;
    xcoderuntimes::Deps xcodeRuntimes;
    updater::Deps updater;
    feedback::Deps feedback;
    chat::Deps chat;
    cursor::Deps cursor;
    icon::Deps tarnwickIcon;
};

// The starting state; only the Copilot pane and the clean-up total come from the stored settings.
// `now` (seconds since 1970) and `greetingId` stamp the chat's greeting.
// `copilotStep` and `copilotVersion`: the language server's install step and installed version.
State initialState(Settings &settings, long long now, std::string greetingId,
                   prefcopilot::InstallStep copilotStep = prefcopilot::InstallStep::uninstalled,
                   std::string copilotVersion = copilot::kDefaultServerVersion);

// The children first, each on its own part of the state, then the routing.
Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

// Only the routing (for tests of the table on its own).
Effect<Action> route(State &state, const Action &action);

} // namespace tw::app

namespace tw {
struct AppFeature {
    using State = app::State;
    using Action = app::Action;
    using Deps = app::Deps;
};
} // namespace tw
