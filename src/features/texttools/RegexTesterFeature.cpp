/*
 * Reduces the tester's actions. A new pattern or text is stored and then sends act::Result, which
 * starts the search off the main thread. The search reports back through upd::Found, the only
 * action that writes the result fields.
 */
#include "features/texttools/RegexTesterFeature.h"

#include "base/Overloaded.h"
#include "features/shared/AnalyticsEffect.h"
#include "support/Logger.h"

namespace tw::regextester {

Effect<Action> reduce(State &state, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(
        overloaded{
            [&](const act::Regex &a) {
                state.regex = a.pattern;
                return E::send(act::Result{});
            },
            [&](const act::Text &a) {
                state.text = a.text;
                return E::send(act::Result{});
            },
            [&](const act::Result &) {
                // Pattern, text and limit are copied into the job because it runs after reduce
                // returns, while the state may change meanwhile.
                return E::run([regex = state.regex, text = state.text,
                               limit = deps.matchTimeLimit](const Send<Action> &send, std::stop_token stop) {
                           auto found = findMatches(regex, text.str(), limit, stop);
                           // A cancelled search sends nothing, so an older result never overwrites
                           // one for a newer pattern or text.
                           if (stop.stop_requested())
                               return;
                           upd::Found out;
                           if (found) {
                               out.resultCount = found->count;
                               // The searched text travels with its spans, so the highlights
                               // always belong to the text they were computed on.
                               out.result = {text, std::move(found->spans)};
                           } else {
                               out.isRegexError = true;
                               out.result = {text, {}};
                               // A pattern that does not compile leaves `error` empty: only the
                               // field turns red, and nothing is logged.
                               if (found.error().kind != RegexError::invalidPattern) {
                                   out.error = describe(found.error());
                                   TW_ERROR("regex search error: " + out.error);
                               }
                           }
                           send(std::move(out));
                       })
                    .cancellable(kSearchId, true);
            },
            [&](const act::ScreenShown &) {
                return E::merge(
                    {logAnalytics<Action>(deps.analytics,
                                          AnalyticsEvent::show(AnalyticsEvent::Screen::homeRegexTester)),
                     E::send(act::Result{})});
            },
            [&](const upd::Found &a) {
                // Every field is replaced, so a success clears an earlier error.
                state.result = a.result;
                state.resultCount = a.resultCount;
                state.isRegexError = a.isRegexError;
                state.error = a.error;
                return E::none();
            },
        },
        action);
}

} // namespace tw::regextester
