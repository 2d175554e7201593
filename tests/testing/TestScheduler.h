// A Scheduler in virtual time: nothing runs until the test calls runPending() or advance().
#pragma once

#include "base/Scheduler.h"

#include <deque>
#include <mutex>
#include <thread>

namespace tw::testing {

class TestScheduler : public Scheduler {
public:
    TestScheduler();
    TimePoint now() const override;
    void post(std::function<void()> work) override;                             // any thread
    Subscription schedule(Duration delay, std::function<void()> work) override; // any thread
    bool isCurrentThread() const override;

    // Runs posted work (including work that work posts) until none is left; returns how much ran.
    std::size_t runPending();
    // Moves virtual time forward by `by`, running each timer at its due time in order and all
    // posted work after each.
    void advance(Duration by);
    void advance(double seconds) { advance(tw::seconds(seconds)); }
    // Whether anything is posted or a timer not cancelled is waiting.
    bool idle() const;
    // Blocks the calling (real) thread until work is posted from another thread or `timeout`
    // passes. Returns whether work is there. For effects that run on real threads.
    bool waitForWork(std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    TimePoint m_now;
    std::deque<std::function<void()>> m_queue;
    TimerQueue m_timers;
    std::thread::id m_thread;
};

} // namespace tw::testing
