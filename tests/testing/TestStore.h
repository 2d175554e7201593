// Drives a reducer the way the application's store does, on a TestScheduler in virtual time and a
// real thread pool, and checks the whole state after every action the test sends and every action
// the store receives from effects. Fails on actions left unreceived and effects left running.
#pragma once

#include "store/Store.h"
#include "testing/Describe.h"
#include "testing/TestScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace tw::testing {

template <class S, class A> class TestStore {
public:
    using Reducer = typename Runtime<S, A>::Reducer;
    using Expect = std::function<void(S &)>;

    TestStore(S initial, Reducer reducer)
        : m_expected(initial),
          m_runtime(Runtime<S, A>::make(std::move(initial), std::move(reducer), m_scheduler, m_pool)) {
        m_runtime->setReducedHook([this](const A &a, const S &s) { m_log.push_back({a, s}); });
    }

    ~TestStore() {
        if (!m_finished)
            finish();
        m_runtime->cancelAll();
        m_scheduler.runPending();
    }

    TestScheduler &scheduler() { return m_scheduler; }
    // The store's live state: actions that effects sent may already be reduced in it before the test
    // receives them, so it can be ahead of the last checked action. Copy what you keep across a
    // receive(); references into it may dangle.
    const S &state() const { return m_runtime->state(); }
    Store<S, A> store() const { return Store<S, A>::template root<S, A>(m_runtime); }
    std::shared_ptr<Runtime<S, A>> runtime() const { return m_runtime; }

    // Sends `action` as the user would; `expect` turns the previous state into the one expected now.
    void send(const A &action, Expect expect = {}) {
        if (!m_log.empty()) {
            ADD_FAILURE() << "Must handle " << m_log.size() << " received action(s) before sending "
                          << describe(action) << "; first: " << describe(m_log.front().action);
            m_log.clear();
        }
        m_runtime->send(action);
        if (m_log.empty()) {
            ADD_FAILURE() << "Sending " << describe(action) << " reduced nothing";
            return;
        }
        auto entry = std::move(m_log.front());
        m_log.pop_front();
        check("sending " + describe(action), entry.state, expect);
    }

    // Waits (running the main queue, without moving virtual time) for the next action an effect sent,
    // checks it equals `action` and that the state then matches.
    void receive(const A &action, Expect expect = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!waitForReceived(timeout)) {
            ADD_FAILURE() << "Expected to receive " << describe(action) << " but nothing arrived";
            return;
        }
        auto entry = std::move(m_log.front());
        m_log.pop_front();
        if (!(entry.action == action)) {
            ADD_FAILURE() << "Received " << describe(entry.action) << " but expected " << describe(action);
            m_expected = entry.state;
            return;
        }
        check("receiving " + describe(action), entry.state, expect);
    }

    // Receives the next action whatever it is, when the test only cares that it came and checks it
    // with `match`.
    void receiveWhere(const std::function<bool(const A &)> &match, Expect expect = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!waitForReceived(timeout)) {
            ADD_FAILURE() << "Expected to receive an action but nothing arrived";
            return;
        }
        auto entry = std::move(m_log.front());
        m_log.pop_front();
        if (!match(entry.action))
            ADD_FAILURE() << "Received " << describe(entry.action) << ", which does not match";
        check("receiving " + describe(entry.action), entry.state, expect);
    }

    // Moves virtual time; effects waiting on timers run.
    void advance(double seconds) { m_scheduler.advance(seconds); }

    // Drops received actions without checking them, taking the state they left as expected.
    void skipReceivedActions() {
        runMainQueue();
        if (!m_log.empty())
            m_expected = m_log.back().state;
        m_log.clear();
    }

    // Cancels everything still running, for effects the test deliberately leaves alive.
    void skipInFlightEffects() {
        runMainQueue(); // main-thread jobs already posted still run
        m_runtime->cancelAll();
        runMainQueue();
    }

    // Waits for running jobs to finish, then fails on anything unreceived or still running (timers
    // and publishers do not finish by themselves: advance time or cancel them first).
    void finish(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        m_finished = true;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        runMainQueue();
        while (m_runtime->runningJobs() > 0 && std::chrono::steady_clock::now() < deadline) {
            m_scheduler.waitForWork(std::chrono::milliseconds(100));
            runMainQueue();
        }
        if (!m_log.empty())
            ADD_FAILURE() << m_log.size()
                          << " received action(s) not handled; first: " << describe(m_log.front().action);
        if (m_runtime->runningEffects() > 0)
            ADD_FAILURE() << m_runtime->runningEffects() << " effect(s) still running at the end of the test";
    }

private:
    struct Entry {
        A action;
        S state;
    };

    void runMainQueue() {
        while (m_scheduler.runPending() > 0) {
        }
    }

    bool waitForReceived(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            runMainQueue();
            if (!m_log.empty())
                return true;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            m_scheduler.waitForWork(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        }
    }

    void check(const std::string &what, const S &actual, const Expect &expect) {
        if (expect)
            expect(m_expected);
        if (!(actual == m_expected))
            ADD_FAILURE() << "State differs from the expected one after " << what;
        m_expected = actual;
    }

    TestScheduler m_scheduler;
    ThreadPool m_pool;
    S m_expected;
    std::shared_ptr<Runtime<S, A>> m_runtime;
    std::deque<Entry> m_log;
    bool m_finished = false;
};

} // namespace tw::testing
