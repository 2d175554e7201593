/*
 * A run loop that one thread drives: posted work and timers share m_mutex, and runOnce executes
 * one item at a time with that lock released. Posted work is taken before due timers. Cancelling a
 * timer only sets its shared flag, and the loop discards the timer when it comes up. run() and
 * runUntil() drive the loop on the caller's thread, and start() drives it on a thread of its own.
 * stop() ends every loop and joins that thread.
 */
#include "base/Scheduler.h"
#include "base/ThreadName.h"

namespace tw {

std::shared_ptr<std::atomic<bool>> TimerQueue::add(TimePoint due, std::function<void()> work) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    m_heap.push(Timer{due, m_seq++, std::move(work), flag});
    return flag;
}

TimerQueue::Timer TimerQueue::pop() {
    Timer t = m_heap.top();
    m_heap.pop();
    return t;
}

RunLoopScheduler::RunLoopScheduler() : m_thread(std::this_thread::get_id()) {}

RunLoopScheduler::~RunLoopScheduler() {
    stop();
}

TimePoint RunLoopScheduler::now() const {
    return std::chrono::steady_clock::now();
}

void RunLoopScheduler::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    // Wakes a loop waiting for a timer or a deadline so it takes the new work at once.
    m_cv.notify_all();
}

Subscription RunLoopScheduler::schedule(Duration delay, std::function<void()> work) {
    std::shared_ptr<std::atomic<bool>> flag;
    {
        std::lock_guard lock(m_mutex);
        flag = m_timers.add(now() + delay, std::move(work));
    }
    // A new timer may be due before the one a waiting loop sleeps for, so the loop must recompute
    // its wake time.
    m_cv.notify_all();
    // The timer stays in the heap. Setting the flag makes runOnce drop it when it is popped.
    return Subscription([flag] { flag->store(true); });
}

bool RunLoopScheduler::isCurrentThread() const {
    return m_thread.load() == std::this_thread::get_id();
}

// Runs at most one piece of work; waits for one until `deadline`. Returns false when stopped.
bool RunLoopScheduler::runOnce(std::unique_lock<std::mutex> &lock, TimePoint deadline) {
    for (;;) {
        if (m_stop)
            return false;
        if (!m_queue.empty()) {
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            // Work runs without the lock, so it may post or schedule without deadlocking.
            work();
            lock.lock();
            return true;
        }
        auto t = now();
        if (!m_timers.empty() && m_timers.nextDue() <= t) {
            auto timer = m_timers.pop();
            if (timer.cancelled->load())
                continue;
            lock.unlock();
            timer.work();
            lock.lock();
            return true;
        }
        auto wakeAt = deadline;
        if (!m_timers.empty() && m_timers.nextDue() < wakeAt)
            wakeAt = m_timers.nextDue();
        // Returns true because the loop was not stopped. runUntil then sees the deadline and
        // reports the timeout.
        if (t >= deadline)
            return true;
        m_cv.wait_until(lock, wakeAt);
    }
}

void RunLoopScheduler::run() {
    m_thread = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    while (runOnce(lock, TimePoint::max())) {
    }
}

bool RunLoopScheduler::runUntil(const std::function<bool()> &done, Duration timeout) {
    m_thread = std::this_thread::get_id();
    auto deadline = now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        lock.unlock();
        // done() runs without the lock so it may post. For example, with a one-second timeout and
        // done() true after the second posted job, this returns true after two runOnce calls.
        bool finished = done();
        lock.lock();
        if (finished)
            return true;
        if (now() >= deadline)
            return false;
        if (!runOnce(lock, deadline))
            return false;
    }
}

void RunLoopScheduler::start() {
    start("tw-runloop");
}

void RunLoopScheduler::start(ThreadName threadName) {
    std::lock_guard lock(m_mutex);
    if (m_own.joinable())
        return;
    m_own = std::thread([this, threadName] {
        nameThisThread(threadName);
        run();
    });
}

void RunLoopScheduler::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // A thread cannot join itself, since std::thread::join throws, so stop() called from the
    // loop's own work only sets the flag.
    if (m_own.joinable() && m_own.get_id() != std::this_thread::get_id())
        m_own.join();
}

} // namespace tw
