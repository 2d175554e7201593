#include "base/Executor.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

// A burst of blocking jobs grows the pool to one thread each; once they are done and nothing more
// comes, the threads end, and the pool still takes work afterwards.
TEST(ThreadPool, GrowsForABurstOfBlockingJobsAndShrinksWhenIdle) {
    constexpr int kBurst = 24;
    ThreadPool pool(256, std::chrono::milliseconds(50));
    std::latch allRunning(kBurst);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < kBurst; ++i)
        pool.execute([&, released] {
            allRunning.count_down();
            released.wait();
            ++finished;
        });
    allRunning.wait();
    EXPECT_EQ(pool.threadCount(), std::size_t(kBurst));
    release.set_value();
    ASSERT_TRUE(tw::testing::waitFor([&] { return finished == kBurst; }, std::chrono::seconds(60)));
    EXPECT_TRUE(tw::testing::waitFor([&] { return pool.threadCount() == 0; }, std::chrono::seconds(60)))
        << pool.threadCount() << " idle threads left";

    std::promise<void> ran;
    pool.execute([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

} // namespace
} // namespace tw
