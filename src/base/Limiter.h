// Spaces out runs of an operation in time: throttle (run at once, then drop requests for a while)
// or debounce (run after a quiet period, the latest request winning).
#pragma once

#include "base/Executor.h"
#include "base/Scheduler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tw {

class Limiter {
public:
    enum class Policy { throttle, debounce };
    // An operation; it may watch the token to notice that a newer submission cancelled it.
    using Operation = std::function<void(std::stop_token)>;

    // Waits go through `scheduler`. Operations run on `executor` when one is given, else on the
    // scheduler's thread. `duration` in seconds, finite and not negative.
    Limiter(Policy policy, double duration, Scheduler& scheduler, Executor* executor = nullptr);
    // Cancels as cancel() does. Any thread, also while a timer of this limiter fires on another.
    ~Limiter();

    // Throttles or debounces `operation`; returns as soon as that is decided, never waiting for it.
    void submit(Operation operation);
    // Debounce: the pending operation does not run, or is told to stop when already running.
    // Throttle: the window ends, so the next submission runs at once.
    void cancel();

    Policy policy() const { return m_policy; }
    Duration duration() const { return m_duration; }
    bool hasPendingTask() const;

private:
    struct Shared;

    Policy m_policy;
    Duration m_duration;
    Scheduler& m_scheduler;
    Executor* m_executor;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tw
