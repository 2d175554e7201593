/*
 * Reduces the floating icon's two actions: InProgress stores the flag in state, and Setup starts
 * all three followers from Deps as one merged effect, so cancelling it ends the location,
 * activation and window subscriptions together.
 */
#include "features/icon/TarnwickIconFeature.h"

#include "base/Overloaded.h"

namespace tw::icon {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const act::InProgress &a) {
                              state.inProgress = a.value;
                              return E::none();
                          },
                          [&](const act::Setup &) {
                              // An unset starter yields an empty Subscription, so a missing
                              // follower is skipped instead of failing.
                              auto follow = [](std::function<Subscription()> start) {
                                  return E::publisher([start](const Send<Action> &) {
                                      return start ? start() : Subscription();
                                  });
                              };
                              return E::merge({follow(deps.followLocationMark), follow(deps.followActivation),
                                               follow(deps.followEditorWindow)});
                          },
                      },
                      action);
}

} // namespace tw::icon
