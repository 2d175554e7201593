/*
 * Holds posted work in a queue and timers in a TimerQueue under one mutex, and runs either only
 * when the test calls runPending() or advance(); work always runs outside the lock, so it may post
 * or schedule more. post() wakes waitForWork(), schedule() does not.
 */
#include "testing/TestScheduler.h"

namespace tw::testing {

// Virtual time starts one hour past the clock's zero; isCurrentThread() answers true only for the
// thread that built the scheduler.
TestScheduler::TestScheduler()
    : m_now(TimePoint{} + std::chrono::hours(1)), m_thread(std::this_thread::get_id()) {}

TimePoint TestScheduler::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void TestScheduler::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_cv.notify_all();
}

Subscription TestScheduler::schedule(Duration delay, std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    auto flag = m_timers.add(m_now + delay, std::move(work));
    // Cancelling only marks the timer; it stays queued and is skipped when popped.
    return Subscription([flag] { flag->store(true); });
}

bool TestScheduler::isCurrentThread() const {
    return std::this_thread::get_id() == m_thread;
}

std::size_t TestScheduler::runPending() {
    std::size_t n = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return n;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work();
        ++n;
    }
}

// Example: at 1h with timers due at +2s and +3s, advance(5s) runs them at 1h+2s and 1h+3s, then
// leaves time at 1h+5s; timers that running work schedules within the target also run. Time never
// moves back.
void TestScheduler::advance(Duration by) {
    TimePoint target;
    {
        std::lock_guard lock(m_mutex);
        target = m_now + by;
    }
    runPending();
    for (;;) {
        TimerQueue::Timer timer;
        {
            std::lock_guard lock(m_mutex);
            if (m_timers.empty() || m_timers.nextDue() > target)
                break;
            timer = m_timers.pop();
            if (timer.cancelled->load())
                continue;
            if (timer.due > m_now)
                m_now = timer.due;
        }
        timer.work();
        runPending();
    }
    std::lock_guard lock(m_mutex);
    if (target > m_now)
        m_now = target;
}

bool TestScheduler::idle() const {
    std::lock_guard lock(m_mutex);
    if (!m_queue.empty())
        return false;
    // Cancelled timers do not count; look through a copy.
    auto copy = m_timers;
    while (!copy.empty())
        if (!copy.pop().cancelled->load())
            return false;
    return true;
}

bool TestScheduler::waitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [this] { return !m_queue.empty(); });
}

} // namespace tw::testing
