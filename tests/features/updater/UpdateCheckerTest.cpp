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
    std::shared_ptr<UpdateChecker> make(std::string version = "1.0.0") {
        return std::make_shared<UpdateChecker>(
            UpdateChecker::Options{server.url("/appcast.json"), version, "6.1.0", "x86_64"}, defaults, http, scheduler,
            pool, [this](const UpdateNotice& n) {
                std::lock_guard lock(mutex);
                notices.push_back(n);
            });
    }
};

TEST(UpdateChecker, TellsOfANewerVersionAndSendsOnlyTheProfile) {
    Fixture f;
    f.server.route("/appcast.json", 200, R"({"version": "1.2.0", "releaseNotes": "https://example.test/notes"})");
    auto checker = f.make();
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
    f.server.route("/appcast.json", 200, R"({"version": "1.0.0", "releaseNotes": "file:///etc/passwd"})");
    auto checker = f.make();
    EXPECT_FALSE(checker->check(false).available);
    EXPECT_TRUE(f.notices.empty());
    auto manual = checker->check(true);
    EXPECT_FALSE(manual.available);
    EXPECT_TRUE(manual.releaseNotesURL.empty());
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_TRUE(f.notices[0].userInitiated);
}

TEST(UpdateChecker, BadFeedsAreErrorsNotUpdates) {
    Fixture f;
    auto checker = f.make();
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
    f.scheduler.advance(kCheckInterval - 1);
    EXPECT_TRUE(f.server.requests().empty());
    f.scheduler.advance(1.0);
    // The check runs on the pool; wait for its notice.
    for (int i = 0; i < 200 && f.server.requests().empty(); ++i) f.scheduler.waitForWork(std::chrono::milliseconds(50));
    checker->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(f.defaults.getBool(kAutomaticChecksKey, true));
    auto before = f.server.requests().size();
    f.scheduler.advance(3 * kCheckInterval);
    EXPECT_EQ(f.server.requests().size(), before);
    EXPECT_GE(before, 1u);
}

} // namespace
