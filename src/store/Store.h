// The store: holds one state, reduces actions one at a time on the main thread and runs the
// effects reducers return. Views and long-lived observers hold a Store handle, possibly scoped to
// one child's state and actions.
#pragma once

#include "base/Executor.h"
#include "base/Scheduler.h"
#include "store/Effect.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>

namespace tw {

template <class S, class A> class Runtime : public std::enable_shared_from_this<Runtime<S, A>> {
public:
    using Reducer = std::function<Effect<A>(S &, const A &)>;
    // Called after each action is reduced, with the state it left (for the test store).
    using ReducedHook = std::function<void(const A &, const S &)>;

    static std::shared_ptr<Runtime> make(S initial, Reducer reducer, Scheduler &scheduler,
                                         Executor &executor) {
        return std::shared_ptr<Runtime>(
            new Runtime(std::move(initial), std::move(reducer), scheduler, executor));
    }

    // Any thread. On the main thread the action is reduced at once, unless an action is being
    // reduced already, in which case it queues behind (FIFO; reducing is never re-entered). From
    // other threads it is posted to the main thread.
    void send(A action) {
        if (!m_scheduler.isCurrentThread()) {
            std::weak_ptr<Runtime> weak = this->shared_from_this();
            m_scheduler.post([weak, action = std::move(action)]() mutable {
                if (auto self = weak.lock())
                    self->send(std::move(action));
            });
            return;
        }
        if (m_reducing) {
            m_queue.push_back(std::move(action));
            return;
        }
        // Nothing is being reduced: take this action straight away, then whatever it queued.
        m_reducing = true;
        reduceOne(action);
        m_reducing = false;
        drain(true);
    }

    // Main thread only.
    const S &state() const { return m_state; }

    // `onChange` runs on the main thread after a batch of actions was reduced.
    Subscription observe(std::function<void()> onChange) {
        auto id = m_nextObserver++;
        m_observers.emplace(id, std::move(onChange));
        std::weak_ptr<Runtime> weak = this->shared_from_this();
        return Subscription([weak, id] {
            if (auto self = weak.lock())
                self->m_observers.erase(id);
        });
    }

    void setReducedHook(ReducedHook hook) { m_hook = std::move(hook); }
    // Jobs, publishers and timers started by effects that have not finished yet.
    int runningEffects() const { return m_running.load(); }
    // Of those, the jobs on the executor (they finish by themselves, unlike timers and publishers).
    int runningJobs() const { return m_runningJobs.load(); }
    Scheduler &scheduler() const { return m_scheduler; }

    // Cancels everything running under `id`. Main thread.
    void cancel(const std::string &id) {
        m_throttles.erase(id);
        auto it = m_byId.find(id);
        if (it == m_byId.end())
            return;
        auto tokens = std::move(it->second);
        m_byId.erase(it);
        for (auto &t : tokens)
            t->cancel();
    }

    // Cancels every running effect (application quit, end of a test).
    void cancelAll() {
        std::vector<std::string> ids;
        for (auto &[id, _] : m_byId)
            ids.push_back(id);
        for (auto &id : ids)
            cancel(id);
        m_root->cancel();
        m_root = std::make_shared<Token>();
    }

private:
    Runtime(S initial, Reducer reducer, Scheduler &scheduler, Executor &executor)
        : m_state(std::move(initial)), m_reducer(std::move(reducer)), m_scheduler(scheduler),
          m_executor(executor) {}

    // A cancellation scope. Everything started under a token stops when it is cancelled.
    struct Token {
        std::atomic<bool> cancelled{false};
        std::shared_ptr<Token> parent;
        std::map<std::uint64_t, std::function<void()>> onCancel; // main thread only
        std::uint64_t next = 0;
        bool isCancelled() const {
            for (auto *t = this; t; t = t->parent.get())
                if (t->cancelled.load())
                    return true;
            return false;
        }
        std::uint64_t add(std::function<void()> f) {
            auto id = next++;
            onCancel.emplace(id, std::move(f));
            return id;
        }
        void cancel() {
            if (cancelled.exchange(true))
                return;
            auto callbacks = std::move(onCancel);
            onCancel.clear();
            for (auto &[_, f] : callbacks)
                f();
        }
    };
    using TokenPtr = std::shared_ptr<Token>;
    using Done = std::function<void()>;

    struct ThrottleState {
        bool windowOpen = false;
        std::optional<Effect<A>> pending;
        Subscription timer;
    };

    void reduceOne(const A &action) {
        Effect<A> effect = m_reducer(m_state, action);
        if (m_hook)
            m_hook(action, m_state);
        if (!effect.isNone())
            start(effect, m_root, [] {});
    }

    void drain(bool changed = false) {
        if (m_reducing)
            return;
        m_reducing = true;
        while (m_head < m_queue.size()) {
            A action = std::move(m_queue[m_head++]);
            reduceOne(action);
            changed = true;
        }
        // The queue keeps its capacity, so steady traffic allocates nothing here.
        m_queue.clear();
        m_head = 0;
        m_reducing = false;
        if (changed && !m_observers.empty()) {
            // An observer may unsubscribe (itself or others) while we notify, or send an action,
            // which notifies again inside this loop: each pass walks a list of its own (the buffer
            // is borrowed and given back, so steady traffic still allocates nothing).
            std::vector<std::uint64_t> notify = std::move(m_notify);
            notify.clear();
            for (auto &[id, f] : m_observers)
                notify.push_back(id);
            for (auto id : notify) {
                auto it = m_observers.find(id);
                if (it != m_observers.end())
                    it->second();
            }
            if (notify.capacity() > m_notify.capacity())
                m_notify = std::move(notify);
        }
    }

    Send<A> makeSender(TokenPtr token) {
        std::weak_ptr<Runtime> weak = this->shared_from_this();
        Scheduler *scheduler = &m_scheduler;
        return [weak, token, scheduler](A action) {
            if (token->isCancelled())
                return;
            scheduler->post([weak, token, action = std::move(action)]() mutable {
                if (token->isCancelled())
                    return;
                if (auto self = weak.lock())
                    self->send(std::move(action));
            });
        };
    }

    // Registers `onCancel` on the token (and so on every enclosing token through the parent chain's
    // cancel, which cancels children by flag). Returns a function that unregisters it.
    std::function<void()> watch(const TokenPtr &token, std::function<void()> onCancel) {
        auto id = token->add(std::move(onCancel));
        std::weak_ptr<Token> weak = token;
        return [weak, id] {
            if (auto t = weak.lock())
                t->onCancel.erase(id);
        };
    }

    TokenPtr child(const TokenPtr &parent) {
        auto t = std::make_shared<Token>();
        t->parent = parent;
        std::weak_ptr<Token> weak = t;
        auto unwatch = watch(parent, [weak] {
            if (auto c = weak.lock())
                c->cancel();
        });
        m_unwatch[t.get()] = std::move(unwatch);
        return t;
    }

    void release(const TokenPtr &t) {
        auto it = m_unwatch.find(t.get());
        if (it != m_unwatch.end()) {
            it->second();
            m_unwatch.erase(it);
        }
    }

    void start(const Effect<A> &effect, const TokenPtr &token, Done done) {
        if (token->isCancelled()) {
            done();
            return;
        }
        std::visit([&](const auto &n) { startNode(n, token, std::move(done)); }, effect.node());
    }

    void startNode(const typename Effect<A>::None &, const TokenPtr &, Done done) { done(); }

    void startNode(const typename Effect<A>::SendAction &n, const TokenPtr &, Done done) {
        m_queue.push_back(n.action);
        drain(); // no-op while reducing: the loop picks it up in order
        done();
    }

    void startNode(const typename Effect<A>::Run &n, const TokenPtr &token, Done done) {
        auto stop = std::make_shared<std::stop_source>();
        auto unwatch = watch(token, [stop] { stop->request_stop(); });
        ++m_running;
        ++m_runningJobs;
        std::weak_ptr<Runtime> weak = this->shared_from_this();
        auto send = makeSender(token);
        Scheduler *scheduler = &m_scheduler;
        m_executor.execute([job = n.job, send, stop, weak, scheduler, unwatch, done]() mutable {
            job(send, stop->get_token());
            scheduler->post([weak, unwatch, done] {
                if (auto self = weak.lock()) {
                    unwatch();
                    --self->m_running;
                    --self->m_runningJobs;
                    done();
                }
            });
        });
    }

    void startNode(const typename Effect<A>::RunMain &n, const TokenPtr &token, Done done) {
        ++m_running;
        std::weak_ptr<Runtime> weak = this->shared_from_this();
        m_scheduler.post([weak, job = n.job, token, done] {
            auto self = weak.lock();
            if (!self)
                return;
            --self->m_running;
            if (!token->isCancelled())
                job(self->makeSender(token));
            done();
        });
    }

    void startNode(const typename Effect<A>::Publisher &n, const TokenPtr &token, Done done) {
        ++m_running;
        auto sub = std::make_shared<Subscription>(n.connect(makeSender(token)));
        std::atomic<int> *running = &m_running;
        watch(token, [sub, running, done] {
            sub->cancel();
            --*running;
            done();
        });
    }

    void startNode(const typename Effect<A>::Merge &n, const TokenPtr &token, Done done) {
        if (n.effects.empty()) {
            done();
            return;
        }
        auto left = std::make_shared<std::size_t>(n.effects.size());
        for (const auto &e : n.effects)
            start(e, token, [left, done] {
                if (--*left == 0)
                    done();
            });
    }

    void startNode(const typename Effect<A>::Concatenate &n, const TokenPtr &token, Done done) {
        startFrom(std::make_shared<std::vector<Effect<A>>>(n.effects), 0, token, std::move(done));
    }

    void startFrom(std::shared_ptr<std::vector<Effect<A>>> list, std::size_t i, TokenPtr token, Done done) {
        if (i >= list->size()) {
            done();
            return;
        }
        start((*list)[i], token, [this, list, i, token, done] { startFrom(list, i + 1, token, done); });
    }

    void startNode(const typename Effect<A>::Cancellable &n, const TokenPtr &token, Done done) {
        if (n.cancelInFlight)
            cancel(n.id);
        auto t = child(token);
        m_byId[n.id].insert(t);
        start(*n.inner, t, [this, t, id = n.id, done] {
            forget(id, t);
            done();
        });
    }

    // The scope `t` under `id` has ended.
    void forget(const std::string &id, const TokenPtr &t) {
        auto it = m_byId.find(id);
        if (it != m_byId.end()) {
            it->second.erase(t);
            if (it->second.empty())
                m_byId.erase(it);
        }
        release(t);
        // Its callbacks may hold the scope itself; nothing is left for them to cancel.
        t->onCancel.clear();
    }

    void startNode(const typename Effect<A>::Cancel &n, const TokenPtr &, Done done) {
        cancel(n.id);
        done();
    }

    void startNode(const typename Effect<A>::Debounce &n, const TokenPtr &token, Done done) {
        cancel(n.id);
        auto t = child(token);
        m_byId[n.id].insert(t);
        auto finished = std::make_shared<bool>(false);
        auto finish = [this, t, id = n.id, done, finished] {
            if (*finished)
                return;
            *finished = true;
            forget(id, t);
            done();
        };
        ++m_running;
        auto timer = std::make_shared<Subscription>();
        auto waiting = std::make_shared<bool>(true);
        watch(t, [timer, waiting, this, finish] {
            if (*waiting) {
                *waiting = false;
                timer->cancel();
                --m_running;
                finish();
            }
        });
        std::weak_ptr<Runtime> weak = this->shared_from_this();
        *timer = m_scheduler.schedule(n.interval, [weak, inner = n.inner, t, waiting, finish] {
            auto self = weak.lock();
            if (!self || !*waiting)
                return;
            *waiting = false;
            --self->m_running;
            self->start(*inner, t, finish);
        });
    }

    void startNode(const typename Effect<A>::Throttle &n, const TokenPtr &token, Done done) {
        auto &st = m_throttles[n.id];
        if (st.windowOpen) {
            if (n.latest || !st.pending)
                st.pending = *n.inner;
            done();
            return;
        }
        openThrottleWindow(n.id, n.interval);
        start(*n.inner, token, std::move(done));
    }

    void openThrottleWindow(const std::string &id, Duration interval) {
        auto &st = m_throttles[id];
        st.windowOpen = true;
        ++m_running;
        std::weak_ptr<Runtime> weak = this->shared_from_this();
        st.timer = m_scheduler.schedule(interval, [weak, id, interval] {
            auto self = weak.lock();
            if (!self)
                return;
            --self->m_running;
            auto it = self->m_throttles.find(id);
            if (it == self->m_throttles.end())
                return;
            if (!it->second.pending) {
                self->m_throttles.erase(it);
                return;
            }
            auto effect = std::move(*it->second.pending);
            it->second.pending.reset();
            self->openThrottleWindow(id, interval);
            self->start(effect, self->m_root, [] {});
        });
        // A window dropped by cancel() no longer counts as running.
        auto timer = std::move(st.timer);
        st.timer = Subscription([timer = std::make_shared<Subscription>(std::move(timer)), weak] {
            if (timer->active()) {
                timer->cancel();
                if (auto self = weak.lock())
                    --self->m_running;
            }
        });
    }

    S m_state;
    Reducer m_reducer;
    Scheduler &m_scheduler;
    Executor &m_executor;
    std::vector<A> m_queue; // pending actions from m_head on
    std::size_t m_head = 0;
    std::vector<std::uint64_t> m_notify;
    bool m_reducing = false;
    std::map<std::uint64_t, std::function<void()>> m_observers;
    std::uint64_t m_nextObserver = 0;
    ReducedHook m_hook;
    TokenPtr m_root = std::make_shared<Token>();
    std::map<std::string, std::set<TokenPtr>> m_byId;
    std::map<Token *, std::function<void()>> m_unwatch;
    std::map<std::string, ThrottleState> m_throttles;
    std::atomic<int> m_running{0};
    std::atomic<int> m_runningJobs{0};
};

// A handle on a store, possibly scoped to a child: reads its part of the state, sends its actions
// (wrapped into the root's), observes changes. Copyable; all handles of one root share it.
template <class S, class A> class Store {
public:
    Store() = default;

    template <class RS, class RA> static Store root(const std::shared_ptr<Runtime<RS, RA>> &runtime) {
        static_assert(std::is_same_v<RS, S> && std::is_same_v<RA, A>);
        Store s;
        std::weak_ptr<Runtime<RS, RA>> weak = runtime;
        Runtime<RS, RA> *raw = runtime.get();
        s.m_keepAlive = runtime;
        s.m_state = [raw]() -> const S & { return raw->state(); };
        s.m_send = [weak](A a) {
            if (auto r = weak.lock())
                r->send(std::move(a));
        };
        s.m_observe = [raw](std::function<void()> f) { return raw->observe(std::move(f)); };
        return s;
    }

    bool valid() const { return static_cast<bool>(m_send); }
    // Main thread only.
    const S &state() const { return m_state(); }
    // Any thread.
    void send(A action) const { m_send(std::move(action)); }
    // Runs `onChange` (main thread) after actions changed the store's state. Views re-render in it.
    [[nodiscard]] Subscription observe(std::function<void()> onChange) const {
        return m_observe(std::move(onChange));
    }

    // The store seen through a child: `get` picks its state, `embed` wraps its actions.
    template <class CS, class CA, class Get, class Embed> Store<CS, CA> scope(Get get, Embed embed) const {
        Store<CS, CA> child;
        auto parentState = m_state;
        auto parentSend = m_send;
        child.m_keepAlive = m_keepAlive;
        child.m_state = [parentState, get]() -> const CS & { return get(parentState()); };
        child.m_send = [parentSend, embed](CA a) { parentSend(embed(std::move(a))); };
        child.m_observe = m_observe;
        return child;
    }

    // Scope to a state member, the child action being one alternative of this store's action.
    template <class CS, class CA> Store<CS, CA> scope(CS S::*member) const {
        return scope<CS, CA>([member](const S &s) -> const CS & { return s.*member; },
                             [](CA a) { return A(std::move(a)); });
    }

private:
    template <class, class> friend class Store;
    std::shared_ptr<void> m_keepAlive;
    std::function<const S &()> m_state;
    std::function<void(A)> m_send;
    std::function<Subscription(std::function<void()>)> m_observe;
};

// The usual parent-child composition: runs `reduce` on `member` when the action holds a `CA`, and
// maps the child's effect into the parent's action. Returns none for every other action.
template <class PS, class PA, class CS, class CA, class R>
Effect<PA> scopeReduce(PS &state, const PA &action, CS PS::*member, R &&reduce) {
    if (const CA *child = std::get_if<CA>(&action))
        return reduce(state.*member, *child).map([](CA a) { return PA(std::move(a)); });
    return Effect<PA>::none();
}

} // namespace tw
