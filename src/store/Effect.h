// Effects: values a reducer returns to describe work outside the state. The store interprets
// them; reducers never do I/O themselves.
#pragma once

#include "base/Duration.h"
#include "base/Subscription.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tw {

// Hands an action back to the store. Safe from any thread; actions from a cancelled effect are
// dropped.
template <class A> using Send = std::function<void(A)>;

template <class A> class Effect {
public:
    struct None {};
    struct SendAction {
        A action;
    };
    // A job on the executor; it may call send any number of times until it returns, and should
    // return soon after the token asks it to stop.
    struct Run {
        std::function<void(const Send<A> &, std::stop_token)> job;
    };
    // A short job on the main thread (windows, menus, registries that live there).
    struct RunMain {
        std::function<void(const Send<A> &)> job;
    };
    // A long-lived source connected on the main thread; it runs until cancelled.
    struct Publisher {
        std::function<Subscription(const Send<A> &)> connect;
    };
    struct Merge {
        std::vector<Effect> effects;
    };
    struct Concatenate {
        std::vector<Effect> effects;
    };
    struct Cancellable {
        std::string id;
        bool cancelInFlight;
        std::shared_ptr<const Effect> inner;
    };
    struct Cancel {
        std::string id;
    };
    struct Debounce {
        std::string id;
        Duration interval;
        std::shared_ptr<const Effect> inner;
    };
    struct Throttle {
        std::string id;
        Duration interval;
        bool latest;
        std::shared_ptr<const Effect> inner;
    };
    using Node = std::variant<None, SendAction, Run, RunMain, Publisher, Merge, Concatenate, Cancellable,
                              Cancel, Debounce, Throttle>;

    Effect() = default;
    explicit Effect(Node node) : m_node(std::move(node)) {}

    static Effect none() { return Effect(); }
    // Delivers `action` to the store right after the current one (FIFO); "animated" sends are the
    // same thing here.
    static Effect send(A action) { return Effect(Node(SendAction{std::move(action)})); }
    static Effect run(std::function<void(const Send<A> &, std::stop_token)> job) {
        return Effect(Node(Run{std::move(job)}));
    }
    // A job that sends nothing back.
    static Effect fireAndForget(std::function<void()> job) {
        return run([job = std::move(job)](const Send<A> &, std::stop_token) { job(); });
    }
    // Runs `job` on the main thread after the current action (and those queued before it).
    static Effect main(std::function<void(const Send<A> &)> job) {
        return Effect(Node(RunMain{std::move(job)}));
    }
    static Effect publisher(std::function<Subscription(const Send<A> &)> connect) {
        return Effect(Node(Publisher{std::move(connect)}));
    }
    static Effect merge(std::vector<Effect> effects) { return Effect(Node(Merge{std::move(effects)})); }
    // Each effect starts when the one before has finished.
    static Effect concatenate(std::vector<Effect> effects) {
        return Effect(Node(Concatenate{std::move(effects)}));
    }
    static Effect cancel(std::string id) { return Effect(Node(Cancel{std::move(id)})); }

    // Runs under `id`, so cancel(id) stops it; with cancelInFlight, earlier work under `id` is
    // cancelled first.
    Effect cancellable(std::string id, bool cancelInFlight = false) const {
        return Effect(
            Node(Cancellable{std::move(id), cancelInFlight, std::make_shared<const Effect>(*this)}));
    }
    // Starts after `interval` unless another effect debounced under the same id comes first.
    Effect debounce(std::string id, Duration interval) const {
        return Effect(Node(Debounce{std::move(id), interval, std::make_shared<const Effect>(*this)}));
    }
    // The first starts at once; others under the same id inside the window wait for its end, only
    // the latest (or the first) of them being kept.
    Effect throttle(std::string id, Duration interval, bool latest) const {
        return Effect(Node(Throttle{std::move(id), interval, latest, std::make_shared<const Effect>(*this)}));
    }

    bool isNone() const { return std::holds_alternative<None>(m_node); }
    const Node &node() const { return m_node; }

    // Turns a child's effect into the parent's: every action it sends passes through `f`.
    template <class F> auto map(F f) const -> Effect<std::decay_t<std::invoke_result_t<F, A>>> {
        using B = std::decay_t<std::invoke_result_t<F, A>>;
        using E = Effect<B>;
        using N = typename E::Node;
        auto mapSend = [f](const Send<B> &down) {
            return Send<A>([f, down](A a) { down(f(std::move(a))); });
        };
        return std::visit(
            [&](const auto &n) -> E {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, None>) {
                    return E();
                } else if constexpr (std::is_same_v<T, SendAction>) {
                    return E::send(f(n.action));
                } else if constexpr (std::is_same_v<T, Run>) {
                    return E::run(
                        [job = n.job, mapSend](const Send<B> &s, std::stop_token t) { job(mapSend(s), t); });
                } else if constexpr (std::is_same_v<T, RunMain>) {
                    return E::main([job = n.job, mapSend](const Send<B> &s) { job(mapSend(s)); });
                } else if constexpr (std::is_same_v<T, Publisher>) {
                    return E::publisher([c = n.connect, mapSend](const Send<B> &s) { return c(mapSend(s)); });
                } else if constexpr (std::is_same_v<T, Merge> || std::is_same_v<T, Concatenate>) {
                    std::vector<E> out;
                    out.reserve(n.effects.size());
                    for (const auto &e : n.effects)
                        out.push_back(e.map(f));
                    if constexpr (std::is_same_v<T, Merge>)
                        return E::merge(std::move(out));
                    else
                        return E::concatenate(std::move(out));
                } else if constexpr (std::is_same_v<T, Cancellable>) {
                    return E(N(typename E::Cancellable{n.id, n.cancelInFlight,
                                                       std::make_shared<const E>(n.inner->map(f))}));
                } else if constexpr (std::is_same_v<T, Cancel>) {
                    return E::cancel(n.id);
                } else if constexpr (std::is_same_v<T, Debounce>) {
                    return E(N(
                        typename E::Debounce{n.id, n.interval, std::make_shared<const E>(n.inner->map(f))}));
                } else {
                    static_assert(std::is_same_v<T, Throttle>);
                    return E(N(typename E::Throttle{n.id, n.interval, n.latest,
                                                    std::make_shared<const E>(n.inner->map(f))}));
                }
            },
            m_node);
    }

private:
    Node m_node;
};

// Merges effects, skipping the ones that do nothing; a single remaining effect is returned as is.
template <class A> Effect<A> mergeEffects(std::vector<Effect<A>> effects) {
    std::vector<Effect<A>> kept;
    for (auto &e : effects)
        if (!e.isNone())
            kept.push_back(std::move(e));
    if (kept.empty())
        return Effect<A>::none();
    if (kept.size() == 1)
        return std::move(kept.front());
    return Effect<A>::merge(std::move(kept));
}

} // namespace tw
