#include "features/texttools/RegexTesterFeature.h"

#include "base/Overloaded.h"

namespace tw::regextester {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(overloaded{
                          [&](const act::Regex &a) {
                              state.regex = a.pattern;
                              return E::send(act::Result{});
                          },
                          [&](const act::Text &a) {
                              state.text = a.text;
                              return E::send(act::Result{});
                          },
                          [&](const act::Result &) {
                              auto found = findMatches(state.regex, state.text, deps.matchTimeLimit);
                              state.result = {state.text, found ? found->spans : std::vector<Span>{}};
                              state.resultCount = found ? found->count : 0;
                              state.isRegexError = !found.has_value();
                              return E::none();
                          },
                      },
                      action);
}

} // namespace tw::regextester
