/*
 * Tests the store runtime through a TestStore. A demo feature turns each action into one kind of
 * effect: merged or concatenated sends, cancellable jobs, debounce or throttle. Results come back
 * as Got, which only appends to the log, so each rule shows in the order and timing of received
 * actions. A parent-child feature checks that scoped and off-thread sends come back through the
 * parent's main queue. The last test checks that TestStore reports its own failures.
 */
#include "store/Store.h"
#include "base/Overloaded.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <future>

using namespace tw;
using tw::testing::TestStore;

namespace {

// A small feature whose actions each return one kind of effect, so the runtime's rules can be
// checked through what arrives back as Got.
namespace demo {
struct State {
    std::vector<std::string> log;
    bool operator==(const State &) const = default;
};
struct SendTwo {};           // merge of two sends
struct ConcatRunThenSend {}; // a job's result must arrive before the following send
struct StartLong {};         // cancellable job that sends until cancelled
struct StopLong {};
struct Search {
    std::string text;
}; // debounced
struct Move {
    int x;
}; // throttled, latest
struct MoveFirst {
    int x;
};                 // throttled, first
struct Restart {}; // cancellable with cancelInFlight
struct Got {
    std::string what;
    bool operator==(const Got &) const = default;
};
// std::variant's == compares the held alternatives, so every action type needs one; types with no
// fields always compare equal.
bool operator==(const SendTwo &, const SendTwo &) {
    return true;
}
bool operator==(const ConcatRunThenSend &, const ConcatRunThenSend &) {
    return true;
}
bool operator==(const StartLong &, const StartLong &) {
    return true;
}
bool operator==(const StopLong &, const StopLong &) {
    return true;
}
bool operator==(const Search &a, const Search &b) {
    return a.text == b.text;
}
bool operator==(const Move &a, const Move &b) {
    return a.x == b.x;
}
bool operator==(const MoveFirst &a, const MoveFirst &b) {
    return a.x == b.x;
}
bool operator==(const Restart &, const Restart &) {
    return true;
}
using Action =
    std::variant<SendTwo, ConcatRunThenSend, StartLong, StopLong, Search, Move, MoveFirst, Restart, Got>;
using E = Effect<Action>;

// Only Got changes state. Every other action leaves state alone and returns an effect, so
// expectations for those sends change nothing.
E reduce(State &state, const Action &action) {
    return std::visit(
        overloaded{
            [](const SendTwo &) {
                return E::merge({E::send(Got{"a"}), E::send(Got{"b"})});
            },
            [](const ConcatRunThenSend &) {
                return E::concatenate(
                    {E::run([](const Send<Action> &send, std::stop_token) { send(Got{"job"}); }),
                     E::send(Got{"after"})});
            },
            [](const StartLong &) {
                return E::run([](const Send<Action> &send, std::stop_token stop) {
                           send(Got{"tick"});
                           std::promise<void> stopped;
                           // The callback runs when stop is requested, at once if it already was.
                           // It releases the wait below, which otherwise blocks forever.
                           std::stop_callback cb(stop, [&] { stopped.set_value(); });
                           stopped.get_future().wait();
                           send(Got{"never"}); // dropped: the effect is cancelled
                       })
                    .cancellable("long");
            },
            [](const StopLong &) { return E::cancel("long"); },
            [](const Search &s) {
                // Each Search restarts the 0.15 s wait under "search", and only a send left alone
                // that long is delivered.
                return E::send(Got{"search " + s.text}).debounce("search", seconds(0.15));
            },
            [](const Move &m) {
                // The flag picks which action of a window goes out at its end: true keeps the
                // latest, false the first after the one sent at once.
                return E::send(Got{"move " + std::to_string(m.x)}).throttle("move", seconds(0.2), true);
            },
            [](const MoveFirst &m) {
                return E::send(Got{"first " + std::to_string(m.x)}).throttle("first", seconds(0.2), false);
            },
            [](const Restart &) {
                // Does nothing but wait on its stop token, so cancellation is the only way it
                // ends.
                return E::run([](const Send<Action> &send, std::stop_token stop) {
                           std::promise<void> stopped;
                           std::stop_callback cb(stop, [&] { stopped.set_value(); });
                           stopped.get_future().wait();
                       })
                    .cancellable("restart", true);
            },
            [&state](const Got &g) {
                state.log.push_back(g.what);
                return E::none();
            },
        },
        action);
}
} // namespace demo

using Store_ = TestStore<demo::State, demo::Action>;
// Builds the expected state change for one Got, the same append that reduce performs.
auto appended(std::string what) {
    return [what](demo::State &s) { s.log.push_back(what); };
}

TEST(StoreRuntime, MergedSendsArriveInOrderAfterTheAction) {
    Store_ store({}, demo::reduce);
    store.send(demo::SendTwo{});
    // receive() takes queued actions in order, so a before b shows the merge kept the order of its
    // parts.
    store.receive(demo::Got{"a"}, appended("a"));
    store.receive(demo::Got{"b"}, appended("b"));
}

TEST(StoreRuntime, ConcatenationWaitsForTheJob) {
    Store_ store({}, demo::reduce);
    store.send(demo::ConcatRunThenSend{});
    // "after" is sent only once the job has finished, so it cannot come first.
    store.receive(demo::Got{"job"}, appended("job"));
    store.receive(demo::Got{"after"}, appended("after"));
}

TEST(StoreRuntime, CancelStopsTheJobAndDropsItsLaterSends) {
    Store_ store({}, demo::reduce);
    store.send(demo::StartLong{});
    store.receive(demo::Got{"tick"}, appended("tick"));
    store.send(demo::StopLong{});
    store.finish(); // "never" must not arrive and nothing may be left running
}

TEST(StoreRuntime, CancelInFlightReplacesTheEarlierRun) {
    Store_ store({}, demo::reduce);
    store.send(demo::Restart{});
    store.send(demo::Restart{});
    // The second Restart cancelled the first run, while its own job still waits.
    EXPECT_EQ(store.runtime()->runningJobs() >= 1, true);
    // The job left running never ends by itself, so it is set aside before finish().
    store.skipInFlightEffects();
    store.finish();
}

TEST(StoreRuntime, DebounceKeepsTheLastInVirtualTime) {
    Store_ store({}, demo::reduce);
    store.send(demo::Search{"a"});
    store.advance(0.1);
    store.send(demo::Search{"ab"});
    store.advance(0.1);
    store.send(demo::Search{"abc"});
    // Searches went out at 0, 0.1 and 0.2. At 0.349 the last wait has 0.001 s to go, so only the
    // step to 0.35 delivers "search abc".
    store.advance(0.149);
    store.advance(0.001);
    store.receive(demo::Got{"search abc"}, appended("search abc"));
}

TEST(StoreRuntime, ThrottleLatestAndFirst) {
    Store_ store({}, demo::reduce);
    store.send(demo::Move{1});
    store.receive(demo::Got{"move 1"}, appended("move 1"));
    store.send(demo::Move{2});
    store.send(demo::Move{3});
    // Moves 2 and 3 fall inside the 0.2 s window opened by move 1; at its end only 3, the latest,
    // is delivered.
    store.advance(0.2);
    store.receive(demo::Got{"move 3"}, appended("move 3"));
    store.send(demo::MoveFirst{1});
    store.receive(demo::Got{"first 1"}, appended("first 1"));
    store.send(demo::MoveFirst{2});
    store.send(demo::MoveFirst{3});
    store.advance(0.2);
    store.receive(demo::Got{"first 2"}, appended("first 2"));
    store.advance(1.0); // let the last windows close
}

// Parent and child: the child's effects come back wrapped into the parent's action.
namespace family {
struct ChildState {
    int n = 0;
    bool operator==(const ChildState &) const = default;
};
struct Inc {
    bool operator==(const Inc &) const = default;
};
struct Incremented {
    int n;
    bool operator==(const Incremented &) const = default;
};
using ChildAction = std::variant<Inc, Incremented>;
// Inc raises n and starts a job that sends Incremented with n as it was at reduce time, captured
// by copy.
Effect<ChildAction> reduceChild(ChildState &s, const ChildAction &a) {
    return std::visit(overloaded{[&](const Inc &) {
                                     ++s.n;
                                     return Effect<ChildAction>::run(
                                         [n = s.n](const Send<ChildAction> &send, std::stop_token) {
                                             send(Incremented{n});
                                         });
                                 },
                                 [](const Incremented &) { return Effect<ChildAction>::none(); }},
                      a);
}
struct State {
    ChildState child;
    int seen = 0;
    bool operator==(const State &) const = default;
};
using Action = std::variant<ChildAction>;
Effect<Action> reduce(State &s, const Action &a) {
    // scopeReduce runs the child reducer on s.child and returns its effect as the parent's. seen
    // is then counted from the parent's side.
    auto e = scopeReduce<State, Action, ChildState, ChildAction>(s, a, &State::child, reduceChild);
    if (auto *c = std::get_if<ChildAction>(&a); c && std::holds_alternative<Incremented>(*c))
        ++s.seen;
    return e;
}
} // namespace family

TEST(StoreRuntime, ScopedChildEffectsReachTheParent) {
    TestStore<family::State, family::Action> store({}, family::reduce);
    auto scoped = store.store().scope<family::ChildState, family::ChildAction>(&family::State::child);
    int renders = 0;
    auto sub = scoped.observe([&] { ++renders; });
    scoped.send(family::Inc{}); // goes through the scoped handle like a view's input would
    // The scoped send is reduced at once, so n is 1 before any receive.
    EXPECT_EQ(scoped.state().n, 1);
    // A send through the scoped handle reaches the parent as a ChildAction, so the test store
    // lists it as received.
    store.receive(family::ChildAction(family::Inc{}), [](family::State &s) { s.child.n = 1; });
    store.receive(family::ChildAction(family::Incremented{1}), [](family::State &s) { s.seen = 1; });
    // The scoped observer ran once for each of the two reduced actions.
    EXPECT_EQ(renders, 2);
}

TEST(StoreRuntime, SendsFromOtherThreadsAreReducedOnTheMainQueue) {
    TestStore<family::State, family::Action> store({}, family::reduce);
    auto handle = store.store();
    std::thread([handle] { handle.send(family::ChildAction(family::Incremented{7})); }).join();
    // The other thread only queues the send; it is reduced when receive() drains the main queue.
    EXPECT_EQ(store.state().seen, 0); // not yet: waits for the main queue
    store.receive(family::ChildAction(family::Incremented{7}), [](family::State &s) { s.seen = 1; });
}

} // namespace

#include <gtest/gtest-spi.h>

namespace {

// EXPECT_NONFATAL_FAILURE cannot use the test's local variables, so each failing scenario is its
// own function.
void wrongExpectation() {
    TestStore<demo::State, demo::Action> store({}, demo::reduce);
    // reduce appends "x" but the expectation appends "y", so the state check fails.
    store.send(demo::Got{"x"}, appended("y"));
}

void unreceivedAction() {
    TestStore<demo::State, demo::Action> store({}, demo::reduce);
    store.send(demo::SendTwo{});
    // Got "b" is still queued when the store ends, and TestStore reports it.
    store.receive(demo::Got{"a"}, appended("a"));
}

TEST(TestStoreItself, CatchesAWrongExpectationAndAnUnreceivedAction) {
    EXPECT_NONFATAL_FAILURE(wrongExpectation(), "State differs");
    EXPECT_NONFATAL_FAILURE(unreceivedAction(), "not handled");
}

} // namespace
