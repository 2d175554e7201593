/*
 * Tests the Qt scheduler. Work posted from another thread runs later on the main thread, in
 * posting order. Delayed work fires by due time, and a cancelled timer never runs.
 */
#include "platform_qt/QtScheduler.h"

#include "QtApp.h"

#include <QTest>
#include <gtest/gtest.h>

#include <thread>

namespace tw {
namespace {

TEST(QtScheduler, WorkFromAnyThreadRunsOnTheMainThreadInOrder) {
    testing::qtApp();
    QtScheduler scheduler;
    EXPECT_TRUE(scheduler.isCurrentThread());
    std::vector<int> order;
    bool onMain = true;
    std::thread other([&] {
        EXPECT_FALSE(scheduler.isCurrentThread());
        for (int i = 0; i < 3; ++i)
            scheduler.post([&, i] {
                // One run off the main thread turns the flag false for good.
                onMain = onMain && scheduler.isCurrentThread();
                order.push_back(i);
            });
    });
    // Joining first means all three posts are queued before qWaitFor spins the event loop that
    // runs them.
    other.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 10000));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onMain);
}

TEST(QtScheduler, TimersFireInDueOrderAndCancelledOnesNever) {
    testing::qtApp();
    QtScheduler scheduler;
    std::vector<std::string> fired;
    auto late = scheduler.schedule(seconds(0.05), [&] { fired.push_back("late"); });
    auto cancelled = scheduler.schedule(seconds(0.01), [&] { fired.push_back("cancelled"); });
    auto early = scheduler.schedule(seconds(0.0), [&] { fired.push_back("early"); });
    // Cancelled while still pending, though it was due before late. Early was scheduled last, yet
    // it fires first, so firing follows due time.
    cancelled.cancel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired.size() == 2; }, 10000));
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
}

} // namespace
} // namespace tw
