// Runs jobs off the main queue. Jobs may block (child processes, HTTP), so the pool grows a thread
// whenever every thread is busy instead of queueing behind a slow job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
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
    explicit ThreadPool(std::size_t maxThreads = 256);
    // Waits for running jobs to return; queued jobs that never started are dropped.
    ~ThreadPool() override;
    void execute(std::function<void()> job) override;
    std::size_t threadCount() const;

private:
    void worker();
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_max;
    bool m_stop = false;
};

} // namespace tw
