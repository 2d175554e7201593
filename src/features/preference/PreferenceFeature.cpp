#include "features/preference/PreferenceFeature.h"

#include "base/Overloaded.h"

namespace tw::prefshortcuts {

Effect<Action> reduce(State &, const Action &action, const Deps &deps) {
    const auto &names = std::get<act::Reset>(action).names;
    // The registry lives on the main thread.
    return Effect<Action>::main([registry = deps.shortcuts, names](const Send<Action> &) {
        if (registry)
            registry->reset(names);
    });
}

} // namespace tw::prefshortcuts

namespace tw::preference {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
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
