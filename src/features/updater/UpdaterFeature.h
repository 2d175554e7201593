// The software-update glue: starts the update checker at launch, mirrors its automatic-check flag
// and runs a manual check from the menu.
#pragma once

#include "base/Signal.h"
#include "store/Effect.h"

#include <functional>
#include <memory>
#include <variant>

namespace tw::updater {

// The update checker this feature drives (the application's is updater::UpdateChecker, in
// features/updater/UpdateChecker.h). Main thread, but for checkForUpdates.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    // Starts the periodic checks; a second call changes nothing.
    virtual void start() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void setUpdateCheckInterval(double seconds) = 0;
    virtual void setSendsSystemProfile(bool value) = 0;
    virtual void checkForUpdates() = 0;
};

struct State {
    // Whether the set-up has started the checker: the flag and the manual check reach it only then.
    bool started = false;
    bool operator==(const State &) const = default;
};

namespace act {
struct UpdateAutoCheck {
    bool value;
    bool operator==(const UpdateAutoCheck &) const = default;
};
struct Setup : Signal<Setup> {};
struct CheckUpdate : Signal<CheckUpdate> {};
} // namespace act
namespace dlg {
struct UpdateAutoCheckUpdate {
    bool value;
    bool operator==(const UpdateAutoCheckUpdate &) const = default;
};
} // namespace dlg
using Action = std::variant<act::UpdateAutoCheck, dlg::UpdateAutoCheckUpdate, act::Setup, act::CheckUpdate>;

inline constexpr double kCheckInterval = 43200; // seconds

struct Deps {
    // The checker, made but not started; none where nothing checks for updates.
    std::shared_ptr<UpdaterController> controller;
};

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::updater

namespace tw {
struct UpdaterFeature {
    using State = updater::State;
    using Action = updater::Action;
};
} // namespace tw
