#include "base/Executor.h"

namespace tw {

ThreadPool::ThreadPool(std::size_t maxThreads) : m_max(maxThreads) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_cv.notify_all();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
}

void ThreadPool::execute(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
        m_jobs.push_back(std::move(job));
        if (m_idle < m_jobs.size() && m_threads.size() < m_max) m_threads.emplace_back([this] { worker(); });
    }
    m_cv.notify_one();
}

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

void ThreadPool::worker() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_cv.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        --m_idle;
        if (m_stop) return;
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
