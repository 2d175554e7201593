/*
 * Tests Subject fan-out to its subscribers and the filter and map publisher operators. Debounce
 * and throttle run against a TestScheduler, whose virtual clock the tests advance by hand, so
 * delivery times come out exact. A last test runs a RunLoopScheduler on its own thread and checks
 * the order of its work.
 */
#include "base/Subject.h"
#include "testing/TestScheduler.h"

#include <gtest/gtest.h>

using namespace tw;
using tw::testing::TestScheduler;

namespace {

TEST(Subject, DeliversToEverySubscriberUntilCancelled) {
    Subject<int> subject;
    std::vector<int> a, b;
    auto sa = subject.sink([&](int v) { a.push_back(v); });
    {
        // This subscription ends when sb leaves the block, so b receives only 1.
        auto sb = subject.sink([&](int v) { b.push_back(v); });
        subject.send(1);
    }
    subject.send(2);
    sa.cancel();
    subject.send(3);
    EXPECT_EQ(a, (std::vector<int>{1, 2}));
    EXPECT_EQ(b, (std::vector<int>{1}));
    // Both subscriptions have ended, one by cancel and one by going out of scope, and neither is
    // still counted.
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Subject, MapAndFilterCompose) {
    Subject<int> subject;
    std::vector<std::string> out;
    auto s = subject.publisher()
                 .filter([](int v) { return v % 2 == 0; })
                 .map([](int v) { return std::to_string(v * 10); })
                 .sink([&](const std::string &v) { out.push_back(v); });
    for (int i = 1; i <= 4; ++i)
        subject.send(i);
    EXPECT_EQ(out, (std::vector<std::string>{"20", "40"}));
}

struct Timed {
    double at;
    int value;
};

// Moves the virtual clock to each input's time before sending it, then 10 more seconds so every
// pending timer fires; out is filled by the caller's sink.
std::vector<std::pair<int, double>> drive(TestScheduler &scheduler, const Subject<int> &subject,
                                          const std::vector<Timed> &inputs,
                                          std::vector<std::pair<int, double>> &out) {
    double clock = 0;
    for (auto in : inputs) {
        scheduler.advance(in.at - clock);
        clock = in.at;
        subject.send(in.value);
    }
    scheduler.advance(10.0);
    return out;
}

TEST(Publisher, DebounceDeliversTheLatestAfterQuiet) {
    TestScheduler scheduler;
    Subject<int> subject;
    const auto start = scheduler.now();
    std::vector<std::pair<int, double>> out;
    auto s = subject.publisher().debounce(seconds(0.15), scheduler).sink([&](int v) {
        out.emplace_back(v, std::chrono::duration<double>(scheduler.now() - start).count());
    });
    // Each value restarts a 0.15 s wait. Values 2 and 3 come 0.1 s apart, inside that wait, so
    // only 3 goes out, at 0.2 + 0.15 = 0.35. Value 4 is alone and goes out at 1.15.
    drive(scheduler, subject, {{0, 1}, {0.1, 2}, {0.2, 3}, {1.0, 4}}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, 3);
    EXPECT_NEAR(out[0].second, 0.35, 1e-9);
    EXPECT_EQ(out[1].first, 4);
    EXPECT_NEAR(out[1].second, 1.15, 1e-9);
}

TEST(Publisher, ThrottleKeepsLatestOrFirst) {
    for (bool latest : {true, false}) {
        TestScheduler scheduler;
        Subject<int> subject;
        const auto start = scheduler.now();
        std::vector<std::pair<int, double>> out;
        auto s = subject.publisher().throttle(seconds(0.2), scheduler, latest).sink([&](int v) {
            out.emplace_back(v, std::chrono::duration<double>(scheduler.now() - start).count());
        });
        // Value 1 goes out at once and opens a 0.2 s window. Values 2 and 3 are held until the
        // window ends at 0.2, when latest gives 3 and first gives 2. Value 4 at 1.0 is past every
        // window and goes out at once.
        drive(scheduler, subject, {{0, 1}, {0.05, 2}, {0.1, 3}, {1.0, 4}}, out);
        ASSERT_EQ(out.size(), 3u) << latest;
        EXPECT_EQ(out[0].first, 1);
        EXPECT_NEAR(out[0].second, 0.0, 1e-9);
        EXPECT_EQ(out[1].first, latest ? 3 : 2);
        EXPECT_NEAR(out[1].second, 0.2, 1e-9);
        EXPECT_EQ(out[2].first, 4);
        EXPECT_NEAR(out[2].second, 1.0, 1e-9);
    }
}

TEST(Publisher, CancelledDebounceNeverFires) {
    TestScheduler scheduler;
    Subject<int> subject;
    int fired = 0;
    auto s = subject.publisher().debounce(seconds(1), scheduler).sink([&](int) { ++fired; });
    subject.send(1);
    s.cancel();
    // Cancelling before the wait ends also removes its timer, so the scheduler is left idle.
    scheduler.advance(5.0);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(scheduler.idle());
}

TEST(RunLoopScheduler, RunsTimersInOrderOnItsThread) {
    RunLoopScheduler loop;
    std::vector<int> order;
    // The released handles leave their timers running, while the 5 ms timer is cancelled and never
    // adds 99.
    loop.schedule(std::chrono::milliseconds(20), [&] { order.push_back(2); }).release();
    loop.schedule(std::chrono::milliseconds(1), [&] { order.push_back(1); }).release();
    auto dropped = loop.schedule(std::chrono::milliseconds(5), [&] { order.push_back(99); });
    dropped.cancel();
    loop.post([&] { order.push_back(0); });
    // Posted work runs first, then the timers in deadline order, so the order is 0, 1, 2.
    EXPECT_TRUE(loop.runUntil([&] { return order.size() == 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

} // namespace
