// Runs jobs off the main queue. Jobs may block (child processes, HTTP), so the pool grows a thread
// whenever every thread is busy instead of queueing behind a slow job, and a thread that has had
// nothing to do for a while ends, so a burst leaves no crowd of idle threads behind.
#pragma once

#include "base/ThreadName.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class Executor {
public:
    virtual ~Executor() = default;
    // Starts `job` soon on some thread other than the caller's. Any thread.
    virtual void execute(std::function<void()> job) = 0;
};

class ThreadPool : public Executor {
public:
    // At most `maxThreads` threads at once, each named `threadName`; a thread idle for
    // `idleTimeout` ends.
    explicit ThreadPool(std::size_t maxThreads = 256,
                        std::chrono::milliseconds idleTimeout = std::chrono::seconds(10),
                        ThreadName threadName = "tw-pool");
    // Waits for running jobs to return; queued jobs that never started are dropped.
    ~ThreadPool() override;
    void execute(std::function<void()> job) override;
    // The threads running or waiting for a job.
    std::size_t threadCount() const;

private:
    void worker(std::list<std::thread>::iterator self);
    // Joins the threads that have ended. Called without the lock held.
    void reap();
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::list<std::thread> m_threads;
    // Threads that ended for want of work, to be joined by whoever comes next.
    std::vector<std::thread> m_ended;
    std::size_t m_idle = 0;
    std::size_t m_max;
    std::chrono::milliseconds m_idleTimeout;
    ThreadName m_threadName;
    bool m_stop = false;
};

} // namespace tw
