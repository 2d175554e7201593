// The one way to run work later: a serial queue with timers. The application's main queue is a
// Scheduler; tests use a TestScheduler in virtual time, so nothing waits for real time to pass.
#pragma once

#include "base/Duration.h"
#include "base/Subscription.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace tw {

class ThreadName;

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual TimePoint now() const = 0;
    // Runs `work` on the scheduler's thread after everything already posted. Any thread may post.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the scheduler's thread once `delay` has passed. Cancelling (or destroying) the
    // handle before then drops the work; call release() on it to fire and forget. Any thread.
    virtual Subscription schedule(Duration delay, std::function<void()> work) = 0;
    // Whether the calling thread is the one that runs this scheduler's work.
    virtual bool isCurrentThread() const = 0;
};

// Shared bookkeeping of a timer queue: ordered by due time, then by order of scheduling.
class TimerQueue {
public:
    struct Timer {
        TimePoint due;
        unsigned long long seq;
        std::function<void()> work;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // Returns the handle's cancel flag.
    std::shared_ptr<std::atomic<bool>> add(TimePoint due, std::function<void()> work);
    bool empty() const { return m_heap.empty(); }
    TimePoint nextDue() const { return m_heap.top().due; }
    // Removes and returns the earliest timer.
    Timer pop();

private:
    struct Later {
        bool operator()(const Timer &a, const Timer &b) const {
            return a.due != b.due ? a.due > b.due : a.seq > b.seq;
        }
    };
    std::priority_queue<Timer, std::vector<Timer>, Later> m_heap;
    unsigned long long m_seq = 0;
};

// A scheduler on real time whose work runs on the thread that calls run(), or on a thread of its
// own after start(). Used by the tools without Qt and by tests of real peers.
class RunLoopScheduler : public Scheduler {
public:
    RunLoopScheduler();
    ~RunLoopScheduler() override;

    TimePoint now() const override;
    void post(std::function<void()> work) override;
    Subscription schedule(Duration delay, std::function<void()> work) override;
    bool isCurrentThread() const override;

    // Runs work until stop() is called. The calling thread becomes the scheduler's thread.
    void run();
    // Runs due work until `done` returns true or `timeout` passes; returns done(). For tests that
    // wait on a real peer without sleeping for a fixed time.
    bool runUntil(const std::function<bool()> &done, Duration timeout);
    // Starts a thread of its own, named "tw-runloop" or `threadName`, that runs work until stop() or
    // destruction.
    void start();
    void start(ThreadName threadName);
    void stop();

private:
    bool runOnce(std::unique_lock<std::mutex> &lock, TimePoint deadline);
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    TimerQueue m_timers;
    bool m_stop = false;
    std::atomic<std::thread::id> m_thread;
    std::thread m_own;
};

} // namespace tw
