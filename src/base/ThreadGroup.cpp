/*
 * Runs each job on its own thread and joins it later: every entry keeps a shared done flag that
 * its thread sets under the shared State's mutex, waking joinFor. start reaps the finished threads
 * before adding one, and the destructor joins the rest. Threads hold the State themselves, so they
 * can still lock it after the group is gone.
 */
#include "base/ThreadGroup.h"

namespace tw {

ThreadGroup::ThreadGroup(std::string kind, ThreadName threadName)
    : m_kind(std::move(kind)), m_threadName(threadName) {}

ThreadGroup::~ThreadGroup() {
    // Joined outside the lock, since each ending thread takes the same mutex to set its flag.
    std::list<Entry> threads;
    {
        std::lock_guard lock(m_state->mutex);
        threads.swap(m_state->threads);
    }
    for (auto &entry : threads) {
        if (entry.thread.get_id() == std::this_thread::get_id())
            entry.thread.detach(); // the job ending on this very thread released its owner
        else
            entry.thread.join();
    }
}

void ThreadGroup::reap(State &state) {
    for (auto it = state.threads.begin(); it != state.threads.end();) {
        // The calling thread is skipped: joining itself would throw.
        if (*it->done && it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = state.threads.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadGroup::start(std::function<void()> job) {
    std::lock_guard lock(m_state->mutex);
    reap(*m_state);
    Entry &entry = m_state->threads.emplace_back();
    entry.thread = std::thread(
        [state = m_state, done = entry.done, name = m_threadName, job = std::move(job)]() mutable {
            nameThisThread(name);
            job();
            job = nullptr; // what the job held goes before the thread counts as ended
            // Setting the flag under the mutex keeps joinFor's predicate from missing this notify.
            std::lock_guard lock(state->mutex);
            *done = true;
            state->ended.notify_all();
        });
}

bool ThreadGroup::joinFor(Duration timeout) {
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait_for(lock, timeout, [&] {
        for (const auto &entry : m_state->threads)
            if (!*entry.done)
                return false;
        return true;
    });
    // Reaps even on timeout, so the result counts only the threads still unjoined.
    reap(*m_state);
    return m_state->threads.empty();
}

std::size_t ThreadGroup::abandon() {
    std::lock_guard lock(m_state->mutex);
    reap(*m_state);
    const std::size_t left = m_state->threads.size();
    for (auto &entry : m_state->threads)
        entry.thread.detach();
    m_state->threads.clear();
    return left;
}

std::size_t ThreadGroup::size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->threads.size();
}

} // namespace tw
