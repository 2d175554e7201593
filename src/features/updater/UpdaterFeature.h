// The software-update glue: starts the updater at launch, mirrors its automatic-check flag and runs
// a manual check from the menu.
#pragma once

#include "base/Signal.h"
#include "store/Effect.h"

#include <functional>
#include <memory>
#include <variant>

namespace tw::updater {

// The update checker this feature drives (our own, see support/Updater).
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void setUpdateCheckInterval(double seconds) = 0;
    virtual void setSendsSystemProfile(bool value) = 0;
    virtual void checkForUpdates() = 0;
};

struct State {
    std::shared_ptr<UpdaterController> updaterController;
    // Equal when both have none or both hold the same controller.
    bool operator==(const State&) const = default;
};

namespace act {
struct UpdateAutoCheck {
    bool value;
    bool operator==(const UpdateAutoCheck&) const = default;
};
struct Setup : Signal<Setup> {};
struct CheckUpdate : Signal<CheckUpdate> {};
} // namespace act
namespace dlg {
struct UpdateAutoCheckUpdate {
    bool value;
    bool operator==(const UpdateAutoCheckUpdate&) const = default;
};
} // namespace dlg
using Action = std::variant<act::UpdateAutoCheck, dlg::UpdateAutoCheckUpdate, act::Setup, act::CheckUpdate>;

inline constexpr double kCheckInterval = 43200; // seconds

struct Deps {
    // Makes a started controller.
    std::function<std::shared_ptr<UpdaterController>()> makeController;
};

Effect<Action> reduce(State& state, const Action& action, const Deps& deps);

} // namespace tw::updater

namespace tw {
struct UpdaterFeature {
    using State = updater::State;
    using Action = updater::Action;
};
} // namespace tw
