/*
 * Tests the update checker against a local HTTP server serving a JSON feed. It covers version
 * comparison, the notice a check gives, the query it sends, feed errors, and the schedule of
 * automatic checks. That schedule is driven by a TestScheduler's virtual time. Fixture builds an
 * UpdateChecker over the server's URL with a curl client, a thread pool and in-memory settings. It
 * records each notice from its onNotice subscription under a mutex, since checks may run on the
 * pool's threads.
 */
#include "features/updater/UpdateChecker.h"
#include "testing/LocalServer.h"
#include "testing/TestScheduler.h"

#include <gtest/gtest.h>

#include <future>

using namespace tw;
using namespace tw::updater;
using tw::testing::LocalServer;
using tw::testing::TestScheduler;

namespace {

// Missing parts count as zero, so 1.2.0 equals 1.2. Parts compare as numbers, so 1.10.0 is above
// 1.9.9 and 2 is below 10. "x" ranks below 1.0, and any version ranks above the empty one.
TEST(UpdateChecker, ComparesDottedVersions) {
    struct C {
        const char *a, *b;
        int r;
    };
    for (auto c : {C{"1.2.0", "1.2", 0}, C{"1.10.0", "1.9.9", 1}, C{"1.0.0", "1.0.1", -1}, C{"2", "10", -1},
                   C{"x", "1.0", -1}, C{"1.0", "", 1}})
        EXPECT_EQ(compareVersions(c.a, c.b), c.r) << c.a << " vs " << c.b;
}

struct Fixture {
    LocalServer server;
    CurlHttpClient http;
    TestScheduler scheduler;
    ThreadPool pool;
    MemorySettings defaults;
    std::vector<UpdateNotice> notices;
    std::mutex mutex;
    // Holding the subscription keeps notices coming. Cancelling it, as one test does, stops them.
    Subscription listening;
    std::shared_ptr<UpdateChecker> make(std::string version = "1.0.0") {
        auto checker = std::make_shared<UpdateChecker>(
            UpdateChecker::Options{server.url("/appcast.json"), version, "6.1.0", "x86_64"}, defaults, http,
            scheduler, pool);
        listening = checker->onNotice([this](const UpdateNotice &n) {
            std::lock_guard lock(mutex);
            notices.push_back(n);
        });
        return checker;
    }
};

TEST(UpdateChecker, TellsOfANewerVersionAndSendsOnlyTheProfile) {
    Fixture f;
    f.server.route("/appcast.json", 200,
                   R"({"version": "1.2.0", "releaseNotes": "https://example.test/notes"})");
    auto checker = f.make();
    // With the system profile on, the query carries exactly the app version, OS version and
    // architecture given in Options.
    checker->setSendsSystemProfile(true);
    auto n = checker->check(false);
    EXPECT_TRUE(n.available);
    EXPECT_EQ(n.version, "1.2.0");
    EXPECT_EQ(n.releaseNotesURL, "https://example.test/notes");
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "appVersion=1.0.0&osVersion=6.1.0&arch=x86_64");
    EXPECT_EQ(f.notices.size(), 1u);
}

TEST(UpdateChecker, QuietWhenUpToDateUnlessAskedAndNeverLinksOtherSchemes) {
    Fixture f;
    // The release-notes link has the file scheme, so the manual notice carries no URL.
    f.server.route("/appcast.json", 200, R"({"version": "1.0.0", "releaseNotes": "file:///etc/passwd"})");
    auto checker = f.make();
    // An automatic check that finds nothing newer tells nothing. A manual one tells even when the
    // app is up to date.
    EXPECT_FALSE(checker->check(false).available);
    EXPECT_TRUE(f.notices.empty());
    auto manual = checker->check(true);
    EXPECT_FALSE(manual.available);
    EXPECT_TRUE(manual.releaseNotesURL.empty());
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_TRUE(f.notices[0].userInitiated);
    // Once the subscription ends, nothing more is told.
    f.listening.cancel();
    checker->check(true);
    EXPECT_EQ(f.notices.size(), 1u);
}

TEST(UpdateChecker, BadFeedsAreErrorsNotUpdates) {
    Fixture f;
    auto checker = f.make();
    // An HTTP 500 is an error, and so is a 200 whose body is not a readable feed.
    f.server.route("/appcast.json", 500, "oops");
    EXPECT_FALSE(checker->check(true).error.empty());
    f.server.route("/appcast.json", 200, "<html>");
    auto n = checker->check(true);
    EXPECT_FALSE(n.available);
    EXPECT_EQ(n.error, "update feed is not readable");
}

TEST(UpdateChecker, ChecksEveryIntervalWhileTheFlagIsOnAndPersistsIt) {
    Fixture f;
    f.server.route("/appcast.json", 200, R"({"version": "9.0"})");
    auto checker = f.make();
    checker->setUpdateCheckInterval(kCheckInterval);
    checker->start();
    EXPECT_TRUE(checker->automaticallyChecksForUpdates());
    // One second short of the interval nothing has been asked for. The last second then starts the
    // first check.
    f.scheduler.advance(kCheckInterval - 1);
    EXPECT_TRUE(f.server.requests().empty());
    f.scheduler.advance(1.0);
    // The check runs on the pool; wait for its notice.
    for (int i = 0; i < 200 && f.server.requests().empty(); ++i)
        f.scheduler.waitForWork(std::chrono::milliseconds(50));
    checker->setAutomaticallyChecksForUpdates(false);
    // The default true would come back if nothing had been stored, so false shows that the flag
    // was written.
    EXPECT_FALSE(f.defaults.getBool(kAutomaticChecksKey, true));
    auto before = f.server.requests().size();
    f.scheduler.advance(3 * kCheckInterval);
    EXPECT_EQ(f.server.requests().size(), before);
    EXPECT_GE(before, 1u);
}

} // namespace

namespace {

// Starts with the last automatic check `ago` seconds back (none when negative) and counts the feed's
// requests as virtual time passes; the wall clock moves with the scheduler's.
TEST(UpdateChecker, AStartAnIntervalAfterTheLastCheckChecksAtOnceThenEveryInterval) {
    // A fixed base for the fake wall clock, which moves forward with the scheduler's virtual time.
    constexpr std::int64_t kEpoch = 1'700'000'000;
    const double hour = 3600;
    struct Case {
        double ago;          // seconds since the last check at start; negative: never checked
        double firstCheckIn; // seconds after start
    };
    // The interval here is 12 hours. A last check 13 or 12 hours back starts a check at once, and
    // one 2 hours back makes the first check wait the remaining 10. With no check, or one stored
    // in the future, it waits a full interval.
    for (Case c : {Case{13 * hour, 0}, Case{12 * hour, 0}, Case{2 * hour, 10 * hour}, Case{-1, 12 * hour},
                   Case{-2 * hour, 12 * hour} /* the clock was set back */}) {
        SCOPED_TRACE(c.ago);
        Fixture f;
        f.server.route("/appcast.json", 200, R"({"version": "1.0.0"})");
        const TimePoint began = f.scheduler.now();
        auto wallNow = [&f, began] {
            return kEpoch +
                   std::chrono::duration_cast<std::chrono::seconds>(f.scheduler.now() - began).count();
        };
        // -1 stands for no stored time at all.
        if (c.ago != -1)
            f.defaults.setInt(kLastCheckTimeKey, kEpoch - static_cast<std::int64_t>(c.ago));
        auto checker = std::make_shared<UpdateChecker>(
            UpdateChecker::Options{f.server.url("/appcast.json"), "1.0.0", "6.1.0", "x86_64", wallNow},
            f.defaults, f.http, f.scheduler, f.pool);
        checker->start();
        auto requestsAfter = [&](double seconds) {
            f.scheduler.advance(seconds);
            return f.server.requests().size();
        };
        auto waitForRequests = [&](std::size_t n) {
            for (int i = 0; i < 400 && f.server.requests().size() < n; ++i)
                f.scheduler.waitForWork(std::chrono::milliseconds(25));
            return f.server.requests().size();
        };
        if (c.firstCheckIn > 0) {
            EXPECT_EQ(requestsAfter(c.firstCheckIn - 1), 0u);
        }
        // Advancing by 0 still lets an immediate check that is already due run.
        requestsAfter(c.firstCheckIn > 0 ? 1 : 0);
        EXPECT_EQ(waitForRequests(1), 1u);
        // The check's time is kept for the next start.
        EXPECT_EQ(f.defaults.getInt(kLastCheckTimeKey, 0), wallNow());
        // After the first check, the next comes a whole interval later, not earlier.
        EXPECT_EQ(requestsAfter(12 * hour - 1), 1u);
        requestsAfter(1);
        EXPECT_EQ(waitForRequests(2), 2u);
    }
}

} // namespace
