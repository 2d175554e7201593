#include "features/updater/UpdaterFeature.h"

#include "base/Overloaded.h"

namespace tw::updater {

Effect<Action> reduce(State& state, const Action& action, const Deps& deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const act::Setup&) {
                              // The controller is plain state: making it starts nothing we wait on.
                              if (deps.makeController) state.updaterController = deps.makeController();
                              if (!state.updaterController) return E::none();
                              state.updaterController->setUpdateCheckInterval(kCheckInterval);
                              state.updaterController->setSendsSystemProfile(true);
                              return E::send(dlg::UpdateAutoCheckUpdate{
                                  state.updaterController->automaticallyChecksForUpdates()});
                          },
                          [&](const act::UpdateAutoCheck& a) {
                              if (state.updaterController)
                                  state.updaterController->setAutomaticallyChecksForUpdates(a.value);
                              return E::none();
                          },
                          [&](const act::CheckUpdate&) {
                              auto controller = state.updaterController;
                              if (!controller) return E::none();
                              return E::fireAndForget([controller] { controller->checkForUpdates(); });
                          },
                          [](const dlg::UpdateAutoCheckUpdate&) { return E::none(); },
                      },
                      action);
}

} // namespace tw::updater
