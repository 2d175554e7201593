/*
 * Turns the Shortcuts pane's two actions into main-thread effects that write the shortcut
 * registry; the state is never touched and no effect sends an action back.
 */
#include "features/preference/PrefShortcutsFeature.h"

#include "base/Overloaded.h"

namespace tw::prefshortcuts {

Effect<Action> reduce(State &, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const act::Reset &a) {
                              // The registry pointer and the names are captured by value when the
                              // reducer runs; a null registry makes the effect do nothing.
                              return E::main(
                                  [registry = deps.shortcuts, names = a.names](const Send<Action> &) {
                                      if (registry)
                                          registry->reset(names);
                                  });
                          },
                          [&](const act::SetShortcut &a) {
                              return E::main([registry = deps.shortcuts, a](const Send<Action> &) {
                                  if (registry)
                                      registry->setShortcut(a.name, a.shortcut);
                              });
                          },
                      },
                      action);
}

} // namespace tw::prefshortcuts
