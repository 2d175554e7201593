#include "base/ThreadName.h"
#include "base/Executor.h"
#include "base/Scheduler.h"
#include "base/ThreadGroup.h"

#include <gtest/gtest.h>

#include <future>

using namespace tw;

namespace {

// Every kind of owner gives its threads the name it was made with, so that a thread list tells
// whose each one is.
TEST(ThreadName, EveryOwnerNamesItsThreads) {
    std::promise<std::string> fromGroup, fromPool, fromPoolDefault, fromRunLoop;
    {
        ThreadGroup group("test", "tw-test-group");
        group.start([&] { fromGroup.set_value(thisThreadName()); });
    }
    {
        ThreadPool pool(4, std::chrono::seconds(10), "tw-test-pool");
        pool.execute([&] { fromPool.set_value(thisThreadName()); });
        ThreadPool plain;
        plain.execute([&] { fromPoolDefault.set_value(thisThreadName()); });
        EXPECT_EQ(fromPool.get_future().get(), "tw-test-pool");
        EXPECT_EQ(fromPoolDefault.get_future().get(), "tw-pool");
    }
    {
        RunLoopScheduler runLoop;
        runLoop.start("tw-test-loop");
        runLoop.post([&] { fromRunLoop.set_value(thisThreadName()); });
        EXPECT_EQ(fromRunLoop.get_future().get(), "tw-test-loop");
        runLoop.stop();
    }
    EXPECT_EQ(fromGroup.get_future().get(), "tw-test-group");
}

} // namespace
