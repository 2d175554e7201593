// Publish/subscribe: a Subject delivers each value to its subscribers on the sending thread;
// a Publisher is any source of values with the operators debounce, throttle, map, filter and
// sink. Subscriptions are RAII: destroying one stops delivery.
#pragma once

#include "base/Limiter.h"
#include "base/Scheduler.h"
#include "base/Subscription.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace tw {

template <class T> class Publisher {
public:
    using Sink = std::function<void(const T &)>;
    using Connect = std::function<Subscription(Sink)>;

    explicit Publisher(Connect connect) : m_connect(std::move(connect)) {}

    // Delivers every value to `sink` until the returned subscription is cancelled or destroyed.
    [[nodiscard]] Subscription sink(Sink sink) const { return m_connect(std::move(sink)); }

    template <class F> auto map(F f) const {
        using U = std::decay_t<std::invoke_result_t<F, const T &>>;
        auto connect = m_connect;
        return Publisher<U>([connect, f](typename Publisher<U>::Sink down) {
            return connect([f, down](const T &v) { down(f(v)); });
        });
    }

    template <class P> Publisher filter(P pred) const {
        auto connect = m_connect;
        return Publisher([connect, pred](Sink down) {
            return connect([pred, down](const T &v) {
                if (pred(v))
                    down(v);
            });
        });
    }

    // Each value restarts a quiet period of `interval`; when it ends the latest value is delivered
    // on `scheduler`'s thread.
    Publisher debounce(Duration interval, Scheduler &scheduler) const {
        return limited(Limiter::Policy::debounce, interval, scheduler);
    }

    // The first value is delivered at once (on `scheduler`'s thread) and opens a window of
    // `interval`; values inside the window are held back, the latest one (or the first one when
    // `latest` is false) being delivered when the window closes, which opens the next window.
    // With `executor`, values are delivered there instead (the scheduler times the window alone): a
    // sink that only hands work to a pool thread goes there without a hop through the scheduler.
    Publisher throttle(Duration interval, Scheduler &scheduler, bool latest,
                       Executor *executor = nullptr) const {
        return limited(latest ? Limiter::Policy::throttleLatest : Limiter::Policy::throttleFirst, interval,
                       scheduler, executor);
    }

private:
    // Times the values through a Limiter of its own; cancelling the subscription cancels the limiter,
    // so a value held back or waiting is never delivered after it.
    Publisher limited(Limiter::Policy policy, Duration interval, Scheduler &scheduler,
                      Executor *executor = nullptr) const {
        auto connect = m_connect;
        Scheduler *s = &scheduler;
        return Publisher([connect, s, policy, interval, executor](Sink down) {
            auto limiter = std::make_shared<Limiter>(policy, interval, *s, executor);
            auto up = std::make_shared<Subscription>(connect([limiter, down](const T &v) {
                limiter->submit([down, v](std::stop_token stop) {
                    if (!stop.stop_requested())
                        down(v);
                });
            }));
            return Subscription([limiter, up] {
                up->cancel();
                limiter->cancel();
            });
        });
    }

    Connect m_connect;
};

template <class T> class Subject {
public:
    using Sink = std::function<void(const T &)>;

    Subject() : m_state(std::make_shared<State>()) {}

    // Calls every current subscriber with `value`, on this thread, in order of subscription.
    void send(const T &value) const {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(m_state->mutex);
            for (auto &[id, e] : m_state->entries)
                entries.push_back(e);
        }
        for (auto &e : entries) {
            std::lock_guard lock(e->mutex);
            if (e->alive)
                e->sink(value);
        }
    }

    [[nodiscard]] Subscription sink(Sink sink) const {
        auto entry = std::make_shared<Entry>();
        entry->sink = std::move(sink);
        std::uint64_t id;
        {
            std::lock_guard lock(m_state->mutex);
            id = m_state->next++;
            m_state->entries.emplace(id, entry);
        }
        std::weak_ptr<State> weak = m_state;
        return Subscription([weak, id, entry] {
            // Once this returns, the sink is not running and never runs again (unless it cancels
            // itself from inside its own call).
            {
                std::lock_guard lock(entry->mutex);
                entry->alive = false;
            }
            if (auto st = weak.lock()) {
                std::lock_guard lock(st->mutex);
                st->entries.erase(id);
            }
        });
    }

    Publisher<T> publisher() const {
        auto self = *this;
        return Publisher<T>([self](Sink s) { return self.sink(std::move(s)); });
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->entries.size();
    }

private:
    struct Entry {
        std::recursive_mutex mutex;
        bool alive = true;
        Sink sink;
    };
    struct State {
        std::mutex mutex;
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> m_state; // copies of a Subject share subscribers
};

} // namespace tw
