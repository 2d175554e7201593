#include "base/Executor.h"

namespace tw {

ThreadPool::ThreadPool(std::size_t maxThreads, std::chrono::milliseconds idleTimeout, ThreadName threadName)
    : m_max(maxThreads), m_idleTimeout(idleTimeout), m_threadName(threadName) {}

ThreadPool::~ThreadPool() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_cv.notify_all();
    // A worker only leaves the list under the lock, and none does once m_stop is set.
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto &t : threads)
        if (t.joinable())
            t.join();
    reap();
}

void ThreadPool::reap() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(m_mutex);
        ended.swap(m_ended);
    }
    for (auto &t : ended)
        if (t.joinable())
            t.join();
}

void ThreadPool::execute(std::function<void()> job) {
    reap();
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_threads.size() < m_max) {
            auto self = m_threads.emplace(m_threads.end());
            *self = std::thread([this, self] { worker(self); });
        }
    }
    m_cv.notify_one();
}

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void ThreadPool::worker(std::list<std::thread>::iterator self) {
    nameThisThread(m_threadName);
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool woken = m_cv.wait_for(lock, m_idleTimeout, [this] { return m_stop || !m_jobs.empty(); });
        --m_idle;
        if (m_stop)
            return;
        if (!woken) {
            // Nothing came for a while: this thread ends; the next execute() (or the destructor)
            // joins it.
            m_ended.push_back(std::move(*self));
            m_threads.erase(self);
            return;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        // Release what the job holds before taking the lock again: its captures' destructors may
        // take other locks, and a thread holding one of those may be waiting in execute().
        job = nullptr;
        lock.lock();
    }
}

} // namespace tw
