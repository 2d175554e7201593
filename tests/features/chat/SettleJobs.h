// Lets a test store's running jobs finish, taking whatever they sent without checking it one by one
// (for tests that only look at the state they end in).
#pragma once

#include "testing/TestStore.h"

#include <chrono>

namespace tw::testing {

template <class S, class A>
bool settleJobs(TestStore<S, A> &store, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    store.skipReceivedActions();
    while (store.runtime()->runningJobs() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        store.scheduler().waitForWork(std::chrono::milliseconds(100));
        store.skipReceivedActions();
    }
    store.skipReceivedActions();
    return true;
}

} // namespace tw::testing
