// Spaces out runs of an operation in time: debounce (run after a quiet period, the latest request
// winning) or throttle (run at once, then hold requests back for a while). The one timing primitive
// below the store's effects: the accessibility subjects (Publisher::debounce/throttle) and the
// completion observer use it.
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
    enum class Policy {
        debounce,
        // The first request runs at once and opens a window of `duration`; requests inside it are
        // dropped.
        throttle,
        // As throttle, but the latest (or the first) request made inside the window runs when it
        // closes, which opens the next window.
        throttleLatest,
        throttleFirst,
    };
    // An operation; it may watch the token to notice that it was cancelled.
    using Operation = std::function<void(std::stop_token)>;

    // Waits go through `scheduler`. Operations run on `executor` when one is given, else on the
    // scheduler's thread. `duration` in seconds, finite and not negative.
    Limiter(Policy policy, double duration, Scheduler &scheduler, Executor *executor = nullptr);
    Limiter(Policy policy, Duration duration, Scheduler &scheduler, Executor *executor = nullptr);
    // Cancels as cancel() does. Any thread, also while a timer of this limiter fires on another.
    ~Limiter();

    // Debounces or throttles `operation`; returns as soon as that is decided, never waiting for it.
    // A debounced request stops the running operation of the one it replaces.
    void submit(Operation operation);
    // The one cancellation rule: nothing submitted so far runs any more, a running operation is told
    // to stop through its token, and the window ends, so the next submission starts afresh.
    void cancel();

    Policy policy() const { return m_policy; }
    Duration duration() const { return m_duration; }
    bool hasPendingTask() const;

private:
    struct Shared;

    Policy m_policy;
    Duration m_duration;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tw
