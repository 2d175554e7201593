/*
 * Tests how analytics are set up and how its events are queued and uploaded.
 * `AnalyticsFeature::configure` reads a JSON config file; with no config file it only sets a
 * crash-on-exceptions default, and no queue file exists. With an endpoint and app id, it returns
 * an `analytics::Client` that logs an app-open event. The client keeps events in a JSONL queue
 * file and posts them as a protobuf batch through an injected post function, on an executor.
 * `Recorder` stands in for that post function, and a `durable` fault shows what happens to
 * accepted batches when the queue cannot be rewritten. A short test at the end checks
 * `ClientSettings` over a user-defaults file.
 */
#include "features/app/AnalyticsFeature.h"
#include "features/app/proto/analytics.pb.h"
#include "support/DurableWrite.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <pb_decode.h>

#include <cerrno>
#include <future>

using namespace tw;
using tw::testing::TempDir;

namespace {

// Decodes an upload body back into (name, "key=value" list) pairs.
std::vector<std::pair<std::string, std::vector<std::string>>> decode(const std::string &body,
                                                                     std::string *appId = nullptr) {
    // The batch is zero-filled with the nanopb init value before decoding, so counts start at 0
    // and a failed decode leaves an empty result.
    auto batch = std::make_unique<AnalyticsBatch>();
    *batch = AnalyticsBatch_init_zero;
    auto stream = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t *>(body.data()), body.size());
    // A decode failure is reported, but the zeroed batch is still walked below, which yields no
    // events.
    EXPECT_TRUE(pb_decode(&stream, AnalyticsBatch_fields, batch.get()));
    if (appId)
        *appId = batch->app_id;
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    // Each event becomes its name plus its parameters as "key=value". For example, item_id
    // "click.clean.clean.Derived Data" gives {"item_id=click.clean.clean.Derived Data"}.
    for (pb_size_t i = 0; i < batch->events_count; ++i) {
        std::vector<std::string> params;
        for (pb_size_t j = 0; j < batch->events[i].params_count; ++j)
            params.push_back(std::string(batch->events[i].params[j].key) + "=" +
                             batch->events[i].params[j].value);
        out.emplace_back(batch->events[i].name, params);
    }
    return out;
}

// Records every posted body under `mutex`, because uploads can run on executor threads. `accept`
// becomes the post's return value, so false makes the client treat the upload as failed. `first`
// is fulfilled on the first post only, and `signalled` keeps a second `set_value` from throwing.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> bodies;
    bool accept = true;
    std::promise<void> first;
    bool signalled = false;
    // The returned function captures `this`, so the recorder must outlive every client given it.
    analytics::Post post() {
        return [this](const std::string &url, const std::string &type, const std::string &body) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(url, "http://127.0.0.1:9/collect");
            EXPECT_EQ(type, "application/x-protobuf");
            bodies.push_back(body);
            if (!signalled) {
                signalled = true;
                first.set_value();
            }
            return accept;
        };
    }
};

// Builds the environment with a clock fixed at 1000 ms and fixed versions. Its queue path is the
// file the unconfigured test checks does not exist.
AnalyticsFeature::Environment environment(const TempDir &dir, MemorySettings &defaults, Recorder &rec,
                                          Executor &ex) {
    AnalyticsFeature::Environment env;
    env.defaults = &defaults;
    env.configFile = dir / "Analytics.json";
    env.queueFile = dir / "data/Analytics/queue.jsonl";
    env.post = rec.post();
    env.executor = &ex;
    env.appVersion = "1.0.0";
    env.osVersion = "6.1.0";
    env.nowMs = [] { return 1000LL; };
    return env;
}

TEST(Analytics, WithoutConfigurationOnlyTheCrashDefaultIsSet) {
    TempDir dir;
    MemorySettings defaults;
    Recorder rec;
    ThreadPool pool;
    dir.write("Analytics.json", "{ not json");
    for (bool present : {false, true}) {
        if (!present)
            std::filesystem::remove(dir / "Analytics.json");
        auto client = AnalyticsFeature::configure(environment(dir, defaults, rec, pool));
        client->log(AnalyticsEvent::show(AnalyticsEvent::Screen::chat));
        // In each pass the crash default ends up true and no queue file is made; across both
        // passes nothing is posted.
        EXPECT_TRUE(defaults.getBool("NSApplicationCrashOnExceptions", false));
        EXPECT_FALSE(std::filesystem::exists(dir / "data/Analytics/queue.jsonl"));
    }
    EXPECT_TRUE(rec.bodies.empty());
}

TEST(Analytics, ConfiguredClientLogsAppOpenAndUploadsEvents) {
    TempDir dir;
    MemorySettings defaults;
    Recorder rec;
    ThreadPool pool;
    dir.write("Analytics.json", R"({"endpoint": "http://127.0.0.1:9/collect", "appId": "tarnwick"})");
    auto client = AnalyticsFeature::configure(environment(dir, defaults, rec, pool));
    // Configuring logs app_open and starts an upload. Waiting for that first post keeps app_open
    // ahead of the events logged below.
    rec.first.get_future().wait();
    auto *c = dynamic_cast<analytics::Client *>(client.get());
    ASSERT_NE(c, nullptr);
    c->log(AnalyticsEvent::clickCleanClean("Derived Data"));
    c->log(AnalyticsEvent::clickChatAsk());
    // `flush` reports true only once what was queued has been accepted, after which the queue is
    // empty.
    EXPECT_TRUE(c->flush());
    EXPECT_TRUE(c->queued().empty());
    std::vector<std::pair<std::string, std::vector<std::string>>> all;
    std::string appId;
    {
        std::lock_guard lock(rec.mutex);
        // The events may be split over several bodies. Decoding all bodies in order and joining
        // them makes the check independent of batching.
        for (const auto &b : rec.bodies)
            for (auto &e : decode(b, &appId))
                all.push_back(e);
    }
    EXPECT_EQ(appId, "tarnwick");
    using P = std::pair<std::string, std::vector<std::string>>;
    // clickChatAsk carries no parameters, while the clean click carries its item_id.
    EXPECT_EQ(all, (std::vector<P>{P{"app_open", {}},
                                   P{"select_content", {"item_id=click.clean.clean.Derived Data"}},
                                   P{"select_content", {}}}));
}

TEST(Analytics, FailedUploadKeepsTheQueueForLater) {
    TempDir dir;
    Recorder rec;
    rec.accept = false;
    ThreadPool pool;
    // Built directly from: config {endpoint, appId}, queue path, post function, executor, app
    // version, OS version and clock.
    analytics::Client client({"http://127.0.0.1:9/collect", "id"}, dir / "q.jsonl", rec.post(), pool, "1",
                             "2", [] { return 5LL; });
    client.log(AnalyticsEvent::show(AnalyticsEvent::Screen::clean));
    // Waits until the upload started by `log` has been refused, so the event is still queued when
    // `flush` is checked.
    rec.first.get_future().wait();
    EXPECT_FALSE(client.flush());
    ASSERT_EQ(client.queued().size(), 1u);
    EXPECT_EQ(client.queued()[0].parameters.at("screen_name"), "show.clean");
    // Once posts are accepted, the same queued event goes out and the queue empties.
    rec.accept = true;
    EXPECT_TRUE(client.flush());
    EXPECT_TRUE(client.queued().empty());
}

TEST(Analytics, AnAcceptedBatchIsNeverPostedAgainWhenTheQueueCannotBeRewritten) {
    // Runs the uploads that logging starts only when the test says so.
    struct HeldExecutor : Executor {
        std::vector<std::function<void()>> jobs;
        void execute(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    } held;
    TempDir dir;
    Recorder rec;
    analytics::Client client({"http://127.0.0.1:9/collect", "id"}, dir / "q.jsonl", rec.post(), held, "1",
                             "2", [] { return 5LL; });
    // Every rewrite of the queue fails at its rename (until the fault is cleared, at the latest at the end).
    struct ClearFault {
        // The destructor clears the injected fault even when an ASSERT returns early from the
        // test, so no later test inherits it.
        ~ClearFault() { durable::injectFault(std::nullopt); }
    } clearFault;
    durable::injectFault(durable::Fault{durable::Call::rename, EIO, 1, 0});
    client.log(AnalyticsEvent::show(AnalyticsEvent::Screen::clean));
    // The first flush posts and is accepted although the queue rewrite fails. The second flush
    // posts nothing, as the single recorded body shows, so the accepted batch is not sent twice.
    EXPECT_TRUE(client.flush());
    EXPECT_TRUE(client.flush());
    EXPECT_TRUE(durable::faultFired());
    EXPECT_EQ(rec.bodies.size(), 1u);
    EXPECT_TRUE(client.queued().empty());
    {
        // The application starts again: the accepted event stays accepted.
        Recorder again;
        analytics::Client restarted({"http://127.0.0.1:9/collect", "id"}, dir / "q.jsonl", again.post(), held,
                                    "1", "2", [] { return 5LL; });
        // A client opened on the same queue file finds nothing queued, even though the rewrite
        // after acceptance failed.
        EXPECT_TRUE(restarted.queued().empty());
        EXPECT_TRUE(restarted.flush());
        EXPECT_TRUE(again.bodies.empty());
    }

    // A later event goes alone; once the queue can be written again, it is emptied for good.
    client.log(AnalyticsEvent::show(AnalyticsEvent::Screen::chat));
    EXPECT_TRUE(client.flush());
    ASSERT_EQ(rec.bodies.size(), 2u);
    // The second body holds one event only: the earlier accepted event is not sent again with it.
    EXPECT_EQ(decode(rec.bodies[1]).size(), 1u);
    {
        Recorder again;
        analytics::Client restarted({"http://127.0.0.1:9/collect", "id"}, dir / "q.jsonl", again.post(), held,
                                    "1", "2", [] { return 5LL; });
        EXPECT_TRUE(restarted.flush());
        EXPECT_TRUE(again.bodies.empty());
    }
    durable::injectFault(std::nullopt);
    client.log(AnalyticsEvent::show(AnalyticsEvent::Screen::queryErrorCode));
    EXPECT_TRUE(client.flush());
    ASSERT_EQ(rec.bodies.size(), 3u);
    EXPECT_EQ(decode(rec.bodies[2]).size(), 1u);
    // With the fault cleared, the rewrite succeeds and leaves the queue file empty.
    EXPECT_EQ(TempDir::read(dir / "q.jsonl"), "");
    for (auto &job : held.jobs)
        job(); // the uploads logging started find nothing left to send
    // The held jobs post nothing, so the body count stays at 3.
    EXPECT_EQ(rec.bodies.size(), 3u);
}

// A real HTTP round trip: the local server answers 204, which counts as accepted; switched to 503,
// the upload fails and the event stays queued.
TEST(Analytics, UploadsOverHttpToTheConfiguredEndpoint) {
    tw::testing::LocalServer server;
    server.route("/collect", 204, "");
    TempDir dir;
    CurlHttpClient http;
    ThreadPool pool;
    analytics::Client client({server.url("/collect"), "tarnwick"}, dir / "q.jsonl",
                             analytics::postThrough(http), pool, "1.0.0", "6.1.0", [] { return 7LL; });
    client.log(AnalyticsEvent::show(AnalyticsEvent::Screen::homeHome));
    EXPECT_TRUE(client.flush());
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["Content-Type"], "application/x-protobuf");
    using P = std::pair<std::string, std::vector<std::string>>;
    // show(homeHome) is sent as a screen_view with screen_name "show.home.home".
    EXPECT_EQ(decode(requests[0].body), (std::vector<P>{P{"screen_view", {"screen_name=show.home.home"}}}));
    server.route("/collect", 503, "busy");
    client.log(AnalyticsEvent::show(AnalyticsEvent::Screen::clean));
    EXPECT_FALSE(client.flush());
    EXPECT_EQ(client.queued().size(), 1u);
}

} // namespace

#include "features/shared/ClientSettings.h"
#include "support/UserDefaultsClient.h"

namespace {

// Values go through the user-defaults file. Reading a key with the wrong type, or a removed key,
// gives back the fallback.
TEST(ClientSettings, ReadsThroughTheUserDefaultsFile) {
    TempDir dir;
    UserDefaultsClient client(dir / "UserDefaults.json");
    ClientSettings settings(client);
    settings.setInt("pref.coplilot.theme.fontSize", 14);
    settings.setBool("pref.coplilot.enable", true);
    EXPECT_EQ(settings.getInt("pref.coplilot.theme.fontSize", 12), 14);
    EXPECT_TRUE(settings.getBool("pref.coplilot.enable", false));
    EXPECT_EQ(settings.getString("pref.coplilot.enable", "x"), "x"); // a Boolean is not a text
    settings.remove("pref.coplilot.enable");
    EXPECT_FALSE(settings.getBool("pref.coplilot.enable", false));
}

} // namespace
