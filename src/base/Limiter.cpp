#include "base/Limiter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace tw {

namespace {

Duration checkedSeconds(double duration) {
    if (!std::isfinite(duration) || duration < 0 || duration * 1e9 >= 18446744073709551616.0)
        throw std::invalid_argument("Limiter duration must be finite, not negative and below 2^64 ns");
    return Duration(static_cast<long long>(duration * 1e9));
}

} // namespace

// The pending task: a wait (timer) and, for debounce, the operation it goes on to run; for throttle
// the open window (its end, in the scheduler's time) and what is held back for it. A throttle's
// window has a timer only while something is held: a lone request (a single key, say) runs and
// leaves nothing to wake for at the window's end. Every submission that starts something and
// every cancel() takes a new generation; a timer or job of an older generation does nothing, so a
// replaced or cancelled task never runs nor drops its successor.
// Everything a timer or a job needs lives here, never in the Limiter itself: a timer may fire on the
// scheduler's thread while the Limiter is being destroyed on another, and then holds only this block.
struct Limiter::Shared {
    Shared(Policy policy, Duration duration, Scheduler &scheduler, Executor *executor)
        : policy(policy), duration(duration), scheduler(scheduler), executor(executor) {}
    const Policy policy;
    const Duration duration;
    Scheduler &scheduler;
    Executor *const executor;
    std::mutex mutex;
    std::uint64_t generation = 0;
    bool pending = false;                   // debounce: waiting or running
    TimePoint windowEnd = TimePoint::min(); // throttle: the open window ends then
    std::optional<Operation> held;          // throttleLatest/throttleFirst: runs when the window closes
    Subscription timer;
    std::stop_source running;

    // Runs `operation` unless stopped; for debounce, its end ends the pending task. `inline_` when
    // already on the scheduler's thread (called from a timer).
    static void run(const std::shared_ptr<Shared> &shared, Operation operation, std::uint64_t generation,
                    std::stop_source stop, bool inline_);
    // Waits for the end of the open throttle window; then the held request runs and opens the next
    // window. Under `mutex`, with a request held.
    static void waitForWindowEnd(const std::shared_ptr<Shared> &shared, std::uint64_t generation);
};

Limiter::Limiter(Policy policy, double duration, Scheduler &scheduler, Executor *executor)
    : Limiter(policy, checkedSeconds(duration), scheduler, executor) {}

Limiter::Limiter(Policy policy, Duration duration, Scheduler &scheduler, Executor *executor)
    : m_policy(policy), m_duration(duration),
      m_shared(std::make_shared<Shared>(policy, duration, scheduler, executor)) {
    if (duration.count() < 0)
        throw std::invalid_argument("Limiter duration must not be negative");
}

Limiter::~Limiter() {
    cancel();
}

bool Limiter::hasPendingTask() const {
    std::lock_guard lock(m_shared->mutex);
    if (m_policy == Policy::debounce)
        return m_shared->pending;
    return m_shared->held || m_shared->scheduler.now() < m_shared->windowEnd;
}

void Limiter::Shared::run(const std::shared_ptr<Shared> &shared, Operation operation,
                          std::uint64_t generation, std::stop_source stop, bool inline_) {
    std::weak_ptr<Shared> weak = shared;
    const Policy policy = shared->policy;
    // A throttle's run that waits its turn (posted, or on the executor) opens its window when it
    // runs, not when it was asked for: on a busy thread the window would otherwise be over before
    // the run, and every next request would run at once, one a turn instead of one a window.
    const bool opensWindowWhenRun = policy != Policy::debounce && !inline_;
    auto job = [operation = std::move(operation), stop, weak, generation, policy, opensWindowWhenRun] {
        if (opensWindowWhenRun) {
            if (auto sh = weak.lock()) {
                std::lock_guard lock(sh->mutex);
                if (sh->generation == generation)
                    sh->windowEnd = std::max(sh->windowEnd, sh->scheduler.now() + sh->duration);
            }
        }
        if (!stop.stop_requested())
            operation(stop.get_token());
        if (policy != Policy::debounce)
            return; // the window, not the operation, is the task
        if (auto sh = weak.lock()) {
            std::lock_guard lock(sh->mutex);
            if (sh->generation == generation)
                sh->pending = false;
        }
    };
    if (shared->executor)
        shared->executor->execute(std::move(job));
    else if (inline_)
        job();
    else
        shared->scheduler.post(std::move(job));
}

void Limiter::Shared::waitForWindowEnd(const std::shared_ptr<Shared> &shared, std::uint64_t generation) {
    std::weak_ptr<Shared> weak = shared;
    const Duration left = std::max(Duration::zero(), Duration(shared->windowEnd - shared->scheduler.now()));
    shared->timer = shared->scheduler.schedule(left, [weak, generation] {
        auto sh = weak.lock();
        if (!sh)
            return;
        std::unique_lock lock(sh->mutex);
        if (sh->generation != generation || !sh->held)
            return;
        Operation next = std::move(*sh->held);
        sh->held.reset();
        sh->windowEnd = sh->scheduler.now() + sh->duration;
        std::stop_source stop = sh->running;
        lock.unlock();
        run(sh, std::move(next), generation, stop, true);
    });
}

void Limiter::submit(Operation operation) {
    std::weak_ptr<Shared> weak = m_shared;
    std::unique_lock lock(m_shared->mutex);
    if (m_policy == Policy::debounce) {
        m_shared->timer.cancel();
        m_shared->running.request_stop();
        auto generation = ++m_shared->generation;
        std::stop_source stop;
        m_shared->running = stop;
        m_shared->pending = true;
        m_shared->timer = m_shared->scheduler.schedule(m_duration, [weak, generation, stop, operation] {
            auto sh = weak.lock();
            if (!sh)
                return;
            {
                std::lock_guard lock(sh->mutex);
                if (sh->generation != generation || stop.stop_requested()) {
                    if (sh->generation == generation)
                        sh->pending = false;
                    return;
                }
            }
            Shared::run(sh, operation, generation, stop, true);
        });
        return;
    }
    const TimePoint now = m_shared->scheduler.now();
    if (now < m_shared->windowEnd) { // inside the window
        if (m_policy == Policy::throttle || (m_policy == Policy::throttleFirst && m_shared->held))
            return;
        const bool waiting = m_shared->held.has_value();
        m_shared->held = std::move(operation);
        if (!waiting)
            Shared::waitForWindowEnd(m_shared, m_shared->generation);
        return;
    }
    // The window has ended. A request still held for it (its timer late on a busy thread) is
    // superseded by this one, which runs now and opens the next window.
    m_shared->held.reset();
    m_shared->timer.cancel();
    auto generation = ++m_shared->generation;
    m_shared->windowEnd = now + m_duration;
    std::stop_source stop = m_shared->running;
    lock.unlock();
    Shared::run(m_shared, std::move(operation), generation, stop, false);
}

void Limiter::cancel() {
    Subscription timer;
    std::optional<Operation> held;
    {
        std::lock_guard lock(m_shared->mutex);
        timer = std::move(m_shared->timer);
        held = std::move(m_shared->held);
        m_shared->held.reset();
        m_shared->running.request_stop();
        m_shared->running = std::stop_source();
        ++m_shared->generation;
        m_shared->pending = false;
        m_shared->windowEnd = TimePoint::min();
    }
}

} // namespace tw
