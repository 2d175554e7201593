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
                              auto count =
                                  E::run([text = a.text](const Send<Action> &send, std::stop_token stop) {
                                      auto info = countsOf(text.str(), stop);
                                      if (!stop.stop_requested())
                                          send(upd::Counted{info});
                                  }).cancellable(kCountsId, true);
                              return E::merge({std::move(count), recompute()});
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
                              return E::run([input = state.input, f = state.selectedFunction,
                                             options = CodeOptions{state.useHex, state.useUpperCase,
                                                                   state.use0xPrefix, state.useSeparator}](
                                                const Send<Action> &send, std::stop_token stop) {
                                         auto output = convert(input.str(), f, options, stop);
                                         if (!stop.stop_requested())
                                             send(upd::Converted{SharedText(std::move(output))});
                                     })
                                  .cancellable(kOutputId, true);
                          },
                          [&](const upd::Counted &a) {
                              state.info = a.info;
                              return E::none();
                          },
                          [&](const upd::Converted &a) {
                              state.output = a.output;
                              return E::none();
                          },
                      },
                      action);
}

} // namespace tw::textconvert
