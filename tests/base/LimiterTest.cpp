#include "base/Limiter.h"
#include "testing/TestScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

using namespace tw;
using tw::testing::TestScheduler;

namespace {

// One step of a timeline: at `at` seconds either submit an operation labelled `label` or cancel.
struct Step {
    double at;
    int label; // 0 = cancel()
};

struct Case {
    const char *name;
    Limiter::Policy policy;
    double duration;
    std::vector<Step> steps;
    // label and the virtual second at which it ran
    std::vector<std::pair<int, double>> expected;
};

class LimiterTimeline : public ::testing::TestWithParam<Case> {};

TEST_P(LimiterTimeline, RunsWhatThePolicyAllows) {
    const Case &c = GetParam();
    TestScheduler scheduler;
    const auto start = scheduler.now();
    Limiter limiter(c.policy, c.duration, scheduler);
    std::vector<std::pair<int, double>> ran;
    double clock = 0;
    for (const auto &step : c.steps) {
        scheduler.advance(step.at - clock);
        clock = step.at;
        if (step.label == 0) {
            limiter.cancel();
        } else {
            int label = step.label;
            limiter.submit([&ran, &scheduler, start, label](std::stop_token) {
                ran.emplace_back(label, std::chrono::duration<double>(scheduler.now() - start).count());
            });
        }
        scheduler.runPending();
    }
    scheduler.advance(60.0);
    EXPECT_EQ(ran, c.expected);
    EXPECT_FALSE(limiter.hasPendingTask());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimiterTimeline,
    ::testing::Values(
        Case{"DebounceBurstRunsLastAfterQuiet",
             Limiter::Policy::debounce,
             5,
             {{0, 1}, {1, 2}, {2, 3}},
             {{3, 7.0}}},
        Case{"DebounceCancelledBeforeWaitEnds", Limiter::Policy::debounce, 5, {{0, 1}, {3, 0}}, {}},
        Case{"DebounceBurstThenCancel", Limiter::Policy::debounce, 5, {{0, 1}, {1, 2}, {2, 0}}, {}},
        Case{"DebounceSeparatedRunsBoth",
             Limiter::Policy::debounce,
             1,
             {{0, 1}, {5, 2}},
             {{1, 1.0}, {2, 6.0}}},
        Case{"ThrottleDropsInsideWindow",
             Limiter::Policy::throttle,
             1,
             {{0, 1}, {0.5, 2}, {1.2, 3}},
             {{1, 0.0}, {3, 1.2}}},
        Case{"ThrottleCancelEndsWindow",
             Limiter::Policy::throttle,
             1,
             {{0, 1}, {0.3, 0}, {0.4, 2}},
             {{1, 0.0}, {2, 0.4}}},
        Case{"ThrottleLatestRunsTheLastHeldAtWindowEnd",
             Limiter::Policy::throttleLatest,
             1,
             {{0, 1}, {0.25, 2}, {0.5, 3}, {1.5, 4}, {3.5, 5}},
             {{1, 0.0}, {3, 1.0}, {4, 2.0}, {5, 3.5}}},
        Case{"ThrottleFirstRunsTheFirstHeldAtWindowEnd",
             Limiter::Policy::throttleFirst,
             1,
             {{0, 1}, {0.25, 2}, {0.5, 3}, {3.5, 4}},
             {{1, 0.0}, {2, 1.0}, {4, 3.5}}},
        Case{"ThrottleCancelDropsWhatIsHeld",
             Limiter::Policy::throttleLatest,
             1,
             {{0, 1}, {0.25, 2}, {0.5, 0}, {0.75, 3}},
             {{1, 0.0}, {3, 0.75}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Limiter, DebounceTellsARunningOperationToStopWhenReplaced) {
    TestScheduler scheduler;
    ThreadPool pool;
    Limiter limiter(Limiter::Policy::debounce, 1, scheduler, &pool);
    std::promise<void> started;
    std::promise<bool> sawStop;
    limiter.submit([&](std::stop_token token) {
        std::promise<void> stopped;
        std::stop_callback onStop(token, [&] { stopped.set_value(); });
        started.set_value();
        sawStop.set_value(stopped.get_future().wait_for(std::chrono::seconds(10)) ==
                          std::future_status::ready);
    });
    scheduler.advance(1.0);
    started.get_future().wait();
    limiter.submit([](std::stop_token) {});
    EXPECT_TRUE(sawStop.get_future().get());
    EXPECT_TRUE(limiter.hasPendingTask());
}

// A throttle's window needs a wake-up at its end only when a request waits for it: a lone request
// (one key) leaves the scheduler idle, and the window still holds back what comes inside it.
TEST(Limiter, ThrottleWakesAtWindowEndOnlyForAHeldRequest) {
    for (auto policy :
         {Limiter::Policy::throttle, Limiter::Policy::throttleLatest, Limiter::Policy::throttleFirst}) {
        TestScheduler scheduler;
        Limiter limiter(policy, 1, scheduler);
        int ran = 0;
        limiter.submit([&](std::stop_token) { ++ran; });
        scheduler.runPending();
        EXPECT_EQ(ran, 1);
        EXPECT_TRUE(scheduler.idle());
        EXPECT_TRUE(limiter.hasPendingTask()); // the window is open
        scheduler.advance(0.5);
        limiter.submit([&](std::stop_token) { ++ran; });
        scheduler.runPending();
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(scheduler.idle(), policy == Limiter::Policy::throttle);
        scheduler.advance(0.5);
        EXPECT_EQ(ran, policy == Limiter::Policy::throttle ? 1 : 2);
        // The held request opened a window of its own; nothing is left to wake for.
        EXPECT_TRUE(scheduler.idle());
        scheduler.advance(1.0);
        EXPECT_FALSE(limiter.hasPendingTask());
    }
}

// A run that waits its turn (a busy thread, a full pool) opens its window when it runs: the next
// request waits for that window's end instead of running at once because the window asked for
// earlier is already over (which, on a busy thread, ran one request a turn instead of one a window).
TEST(Limiter, ThrottleWindowOpensWhenALateRunRuns) {
    struct HeldJobs : Executor {
        std::vector<std::function<void()>> jobs;
        void execute(std::function<void()> job) override { jobs.push_back(std::move(job)); }
        void runAll() {
            auto now = std::move(jobs);
            jobs.clear();
            for (auto &job : now)
                job();
        }
    };
    TestScheduler scheduler;
    HeldJobs pool;
    Limiter limiter(Limiter::Policy::throttleLatest, 1, scheduler, &pool);
    int ran = 0;
    limiter.submit([&](std::stop_token) { ++ran; });
    scheduler.advance(2.0); // the run waits its turn past the window's length
    pool.runAll();
    EXPECT_EQ(ran, 1);
    limiter.submit([&](std::stop_token) { ++ran; });
    EXPECT_TRUE(pool.jobs.empty()); // held for the window opened by the run
    scheduler.advance(0.9);
    EXPECT_TRUE(pool.jobs.empty());
    scheduler.advance(0.1);
    pool.runAll();
    EXPECT_EQ(ran, 2);
}

TEST(Limiter, RejectsDurationsThatCannotBeWaited) {
    TestScheduler scheduler;
    EXPECT_THROW(Limiter(Limiter::Policy::debounce, -1, scheduler), std::invalid_argument);
    EXPECT_THROW(Limiter(Limiter::Policy::debounce, std::nan(""), scheduler), std::invalid_argument);
    EXPECT_THROW(Limiter(Limiter::Policy::throttle, 1e11, scheduler), std::invalid_argument);
}

} // namespace

namespace {

// A limiter destroyed on one thread while its timer fires on the scheduler's: the timer's work must
// touch nothing of the destroyed limiter (ThreadSanitizer and AddressSanitizer catch it when it does;
// scripts/sanitize.sh runs this program under both).
TEST(Limiter, DestroyedWhileItsTimerFiresOnAnotherThread) {
    std::atomic<int> ran{0};
    ThreadPool pool;
    RunLoopScheduler scheduler;
    scheduler.start();
    for (Executor *executor : {static_cast<Executor *>(&pool), static_cast<Executor *>(nullptr)}) {
        for (int i = 0; i < 2000; ++i) {
            auto limiter = std::make_unique<Limiter>(Limiter::Policy::debounce, 0, scheduler, executor);
            limiter->submit([&ran](std::stop_token) { ++ran; });
            if (i % 2)
                std::this_thread::yield();
            limiter.reset();
        }
    }
    // A limiter left alone still runs its operation once.
    std::promise<void> done;
    Limiter kept(Limiter::Policy::debounce, 0, scheduler, &pool);
    kept.submit([&done](std::stop_token) { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    scheduler.stop();
}

} // namespace
