// Feedback: an e-mail with the application's facts and today's log file, or the issue page.
#pragma once

#include "base/Signal.h"
#include "features/shared/EmailComposer.h"
#include "features/shared/UrlOpener.h"
#include "store/Effect.h"

#include <functional>
#include <string>
#include <variant>

namespace tw::feedback {

struct State : Signal<State> {};

namespace act {
struct Email : Signal<Email> {};
struct Github : Signal<Github> {};
} // namespace act
using Action = std::variant<act::Email, act::Github>;

inline constexpr const char *kSupportAddress = "support@orvenna.fun";
inline constexpr const char *kIssuePage = "https://github.com/orvenna/tarnwick/issues/new";

struct Facts {
    std::string name, version, build, model, osVersion;
};

struct Deps {
    EmailComposer *email = nullptr;
    UrlOpener *urls = nullptr;
    Facts facts;
    // The log file the logger is writing now.
    std::function<std::string()> logfilePath;
    std::function<std::string(const std::string &)> localized;
};

// The e-mail's body: the request line, seven empty lines, then version, model and system.
std::string emailBody(const Facts &facts, const std::function<std::string(const std::string &)> &localized);
std::string emailSubject(const Facts &facts,
                         const std::function<std::string(const std::string &)> &localized);

Effect<Action> reduce(State &state, const Action &action, const Deps &deps);

} // namespace tw::feedback

namespace tw {
struct FeedbackFeature {
    using State = feedback::State;
    using Action = feedback::Action;
};
} // namespace tw
