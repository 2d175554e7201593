#include "base/Limiter.h"

#include <cmath>
#include <stdexcept>

namespace tw {

// The pending task: a wait (timer) and, for debounce, the operation it goes on to run. Each
// submission gets a new generation; a task that ends only clears the slot while it is still the
// newest, so a replaced task never drops its successor.
// Everything a timer or a job needs lives here, never in the Limiter itself: a timer may fire on the
// scheduler's thread while the Limiter is being destroyed on another, and then holds only this block.
struct Limiter::Shared {
    Shared(Policy policy, Scheduler& scheduler, Executor* executor)
        : policy(policy), scheduler(scheduler), executor(executor) {}
    const Policy policy;
    Scheduler& scheduler;
    Executor* const executor;
    std::mutex mutex;
    std::uint64_t generation = 0;
    bool pending = false;
    Subscription timer;
    std::stop_source running;

    // Runs `operation` unless stopped; for debounce, its end ends the pending task.
    static void run(const std::shared_ptr<Shared>& shared, Operation operation, std::uint64_t generation,
                    std::stop_source stop);
};

Limiter::Limiter(Policy policy, double duration, Scheduler& scheduler, Executor* executor)
    : m_policy(policy), m_scheduler(scheduler), m_executor(executor),
      m_shared(std::make_shared<Shared>(policy, scheduler, executor)) {
    if (!std::isfinite(duration) || duration < 0 || duration * 1e9 >= 18446744073709551616.0)
        throw std::invalid_argument("Limiter duration must be finite, not negative and below 2^64 ns");
    m_duration = Duration(static_cast<long long>(duration * 1e9));
}

Limiter::~Limiter() { cancel(); }

bool Limiter::hasPendingTask() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->pending;
}

void Limiter::Shared::run(const std::shared_ptr<Shared>& shared, Operation operation, std::uint64_t generation,
                          std::stop_source stop) {
    std::weak_ptr<Shared> weak = shared;
    const Policy policy = shared->policy;
    auto job = [operation = std::move(operation), stop, weak, generation, policy] {
        if (!stop.stop_requested()) operation(stop.get_token());
        if (policy == Policy::throttle) return; // the window, not the operation, is the task
        if (auto sh = weak.lock()) {
            std::lock_guard lock(sh->mutex);
            if (sh->generation == generation) sh->pending = false;
        }
    };
    if (shared->executor)
        shared->executor->execute(std::move(job));
    else if (policy == Policy::throttle)
        shared->scheduler.post(std::move(job));
    else
        job(); // already on the scheduler's thread (called from the timer)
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
        m_shared->timer = m_scheduler.schedule(m_duration, [weak, generation, stop, operation] {
            auto sh = weak.lock();
            if (!sh) return;
            {
                std::lock_guard lock(sh->mutex);
                if (sh->generation != generation || stop.stop_requested()) {
                    if (sh->generation == generation) sh->pending = false;
                    return;
                }
            }
            Shared::run(sh, operation, generation, stop);
        });
        return;
    }
    if (m_shared->pending) return; // inside the window: dropped
    auto generation = ++m_shared->generation;
    m_shared->pending = true;
    m_shared->timer = m_scheduler.schedule(m_duration, [weak, generation] {
        if (auto sh = weak.lock()) {
            std::lock_guard lock(sh->mutex);
            if (sh->generation == generation) sh->pending = false;
        }
    });
    lock.unlock();
    Shared::run(m_shared, std::move(operation), generation, std::stop_source());
}

void Limiter::cancel() {
    Subscription timer;
    {
        std::lock_guard lock(m_shared->mutex);
        timer = std::move(m_shared->timer);
        if (m_policy == Policy::debounce) m_shared->running.request_stop();
        ++m_shared->generation;
        m_shared->pending = false;
    }
}

} // namespace tw
