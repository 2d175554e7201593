/*
 * Checks the feedback feature's mail subject and body builders, then drives its reducer through a
 * test store with recording fakes for the mail composer and URL opener. The email effect composes
 * a mail with the log path from Deps attached, and the GitHub action opens the issue page. Each
 * recorder keeps every call so the test can compare them once the store finishes.
 */
#include "features/feedback/FeedbackFeature.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tw;
using namespace tw::feedback;

namespace {

// The facts appear in the texts as "Tarnwick" in the subject, "v1.2.0(42)" as the app version,
// then the device model "x86_64" and the system version "6.1.0".
const Facts kFacts{"Tarnwick", "1.2.0", "42", "x86_64", "6.1.0"};

TEST(Feedback, BodyAndSubject) {
    EXPECT_EQ(emailBody(kFacts, {}),
              "Please use Chinese or English in your mail, if you can.\n\n\n\n\n\n\n\n"
              "App version: v1.2.0(42)\nDevice model: x86_64\nSystem version: 6.1.0\n");
    // The wrapper marks every string that goes through the translator; the subject shows that only
    // "Feedback" is translated and the app name stays.
    auto upper = [](const std::string &s) { return "<" + s + ">"; };
    EXPECT_EQ(emailSubject(kFacts, upper), "Tarnwick <Feedback>");
    // Only the labels are translated; the separators and values stay.
    EXPECT_NE(emailBody(kFacts, upper).find("<App version>: v1.2.0(42)\n"), std::string::npos);
}

// The effects run on the pool, so two composes can come at once.
class RecordingMail : public EmailComposer {
public:
    std::mutex lock;
    std::vector<std::string> calls;
    bool compose(const std::string &subject, const std::vector<std::string> &to, const std::string &body,
                 const std::vector<std::string> &attachments) override {
        std::lock_guard guard(lock);
        // Each compose is packed into one string of subject, first recipient, body length and
        // first attachment, so a whole call compares at once.
        calls.push_back(subject + "|" + to.at(0) + "|" + std::to_string(body.size()) + "|" +
                        attachments.at(0));
        return true;
    }
};
class RecordingUrls : public UrlOpener {
public:
    std::vector<std::string> opened;
    void open(const std::string &url) override { opened.push_back(url); }
};

TEST(Feedback, EmailAttachesTheCurrentLogAndIssuePageOpens) {
    RecordingMail mail;
    RecordingUrls urls;
    Deps deps{&mail, &urls, kFacts, [] { return std::string("/tmp/x/Logs/today.log"); }, {}};
    tw::testing::TestStore<State, Action> store(
        {}, [deps](State &s, const Action &a) { return reduce(s, a, deps); });
    store.send(act::Email{});
    store.send(act::Email{}); // twice: two compose windows, no state between them
    store.send(act::Github{});
    store.finish();
    ASSERT_EQ(mail.calls.size(), 2u);
    EXPECT_EQ(mail.calls[0], "Tarnwick Feedback|support@orvenna.fun|" +
                                 std::to_string(emailBody(kFacts, {}).size()) + "|/tmp/x/Logs/today.log");
    // Two email actions gave two composes, but the single GitHub action opens the issue page just
    // once.
    EXPECT_EQ(urls.opened, std::vector<std::string>{kIssuePage});
}

} // namespace
