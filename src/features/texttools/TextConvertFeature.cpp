#include "features/texttools/TextConvertFeature.h"

#include "base/Overloaded.h"

namespace tw::textconvert {

Effect<Action> reduce(State &state, const Action &action, const Deps &) {
    using E = Effect<Action>;
    const auto recompute = [] { return E::send(upd::Output{}); };
    return std::visit(overloaded{
                          [&](const upd::Selected &a) {
                              state.selectedFunction = a.function;
                              return recompute();
                          },
                          [&](const upd::Input &a) {
                              state.input = a.text;
                              state.info = countsOf(a.text);
                              return recompute();
                          },
                          [&](const upd::UseHex &a) {
                              state.useHex = a.on;
                              return recompute();
                          },
                          [&](const upd::UseUpperCase &a) {
                              state.useUpperCase = a.on;
                              return recompute();
                          },
                          [&](const upd::Use0xPrefix &a) {
                              state.use0xPrefix = a.on;
                              return recompute();
                          },
                          [&](const upd::UseSeparator &a) {
                              state.useSeparator = a.text;
                              return recompute();
                          },
                          [&](const upd::Output &) {
                              state.output = convert(
                                  state.input, state.selectedFunction,
                                  {state.useHex, state.useUpperCase, state.use0xPrefix, state.useSeparator});
                              return E::none();
                          },
                      },
                      action);
}

} // namespace tw::textconvert
