/*
 * Routes each pane's action to that pane's reducer with its own slice of the state and its own
 * dependencies, then lifts the child's effect back into this feature's actions.
 */
#include "features/preference/PreferenceFeature.h"

#include "base/Overloaded.h"

namespace tw::preference {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    // Wraps a child action as the composite Action, so the actions a child's effects send come
    // back through this reducer.
    auto wrap = [](auto child) { return Action(std::move(child)); };
    return std::visit(overloaded{
                          [&](const prefgeneral::Action &a) {
                              return prefgeneral::reduce(state.general, a, deps.general).map(wrap);
                          },
                          [&](const prefcopilot::Action &a) {
                              return prefcopilot::reduce(state.copilot, a, deps.copilot).map(wrap);
                          },
                          [&](const prefshortcuts::Action &a) {
                              return prefshortcuts::reduce(state.shortcuts, a, {deps.shortcuts}).map(wrap);
                          },
                      },
                      action);
}

} // namespace tw::preference
