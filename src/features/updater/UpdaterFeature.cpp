#include "features/updater/UpdaterFeature.h"

#include "base/Overloaded.h"

namespace tw::updater {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(
        overloaded{
            [&](const act::Setup &) {
                if (!deps.controller)
                    return E::none();
                state.started = true;
                return E::main([controller = deps.controller](const Send<Action> &send) {
                    controller->setUpdateCheckInterval(kCheckInterval);
                    controller->setSendsSystemProfile(true);
                    controller->start();
                    send(dlg::UpdateAutoCheckUpdate{controller->automaticallyChecksForUpdates()});
                });
            },
            [&](const act::UpdateAutoCheck &a) {
                if (!state.started)
                    return E::none();
                return E::main([controller = deps.controller, value = a.value](const Send<Action> &) {
                    controller->setAutomaticallyChecksForUpdates(value);
                });
            },
            [&](const act::CheckUpdate &) {
                if (!state.started)
                    return E::none();
                return E::fireAndForget([controller = deps.controller] { controller->checkForUpdates(); });
            },
            [](const dlg::UpdateAutoCheckUpdate &) { return E::none(); },
        },
        action);
}

} // namespace tw::updater
