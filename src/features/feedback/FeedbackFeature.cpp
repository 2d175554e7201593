/*
 * Builds the feedback e-mail's subject and body from the application's facts, passing each fixed
 * English phrase through the optional localizer. It turns the two feedback actions into
 * fire-and-forget effects that never touch state. The e-mail effect attaches the current log file
 * when its path is non-empty and hands everything to the composer. The other action only asks the
 * URL opener for the issue page.
 */
#include "features/feedback/FeedbackFeature.h"

#include "base/Overloaded.h"
#include "support/Logger.h"

namespace tw::feedback {

namespace {
// An unset localizer leaves the text in English, so every caller works with an empty
// Deps::localized.
std::string tr(const std::function<std::string(const std::string &)> &localized, const std::string &text) {
    return localized ? localized(text) : text;
}
} // namespace

std::string emailBody(const Facts &f, const std::function<std::string(const std::string &)> &localized) {
    std::string body = tr(localized, "Please use Chinese or English in your mail, if you can.");
    // Eight newlines: the first ends the request line and the other seven leave empty lines for
    // the user's own words above the facts.
    body += std::string(8, '\n');
    // For example, version "1.2" and build "34" give "App version: v1.2(34)".
    body += tr(localized, "App version") + ": v" + f.version + "(" + f.build + ")\n";
    body += tr(localized, "Device model") + ": " + f.model + "\n";
    body += tr(localized, "System version") + ": " + f.osVersion + "\n";
    return body;
}

std::string emailSubject(const Facts &f, const std::function<std::string(const std::string &)> &localized) {
    return f.name + " " + tr(localized, "Feedback");
}

Effect<Action> reduce(State &, const Action &action, const Deps &deps) {
    using E = Effect<Action>;
    return std::visit(
        overloaded{
            [&](const act::Email &) {
                // Deps is captured by value, so the effect keeps its own copies of the pointers
                // and functions after reduce returns; the composer pointed to must still be alive
                // when the effect runs.
                return E::fireAndForget([deps] {
                    if (!deps.email)
                        return;
                    // An unset path function or an empty path sends the mail with no attachment.
                    std::string log = deps.logfilePath ? deps.logfilePath() : std::string();
                    std::vector<std::string> attachments;
                    if (!log.empty())
                        attachments.push_back(log);
                    // A composer that took nothing has told the user why; the log keeps it.
                    if (!deps.email->compose(emailSubject(deps.facts, deps.localized), {kSupportAddress},
                                             emailBody(deps.facts, deps.localized), attachments))
                        TW_INFO("feedback: no mail composer took the message");
                });
            },
            [&](const act::Github &) {
                return E::fireAndForget([deps] {
                    if (deps.urls)
                        deps.urls->open(kIssuePage);
                });
            },
        },
        action);
}

} // namespace tw::feedback
