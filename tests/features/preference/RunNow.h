// Runs an effect's sends and jobs at once on the calling thread, in order, and hands back the
// actions they sent: for effects whose order the test checks exactly.
#pragma once

#include "store/Effect.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::testing {

template <class A> void runNowInto(const Effect<A> &effect, std::vector<A> &out) {
    const Send<A> send = [&out](A a) { out.push_back(std::move(a)); };
    std::visit(
        [&](const auto &n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, typename Effect<A>::None>) {
            } else if constexpr (std::is_same_v<T, typename Effect<A>::SendAction>) {
                out.push_back(n.action);
            } else if constexpr (std::is_same_v<T, typename Effect<A>::Run>) {
                n.job(send, std::stop_token{});
            } else if constexpr (std::is_same_v<T, typename Effect<A>::RunMain>) {
                n.job(send);
            } else if constexpr (std::is_same_v<T, typename Effect<A>::Merge> ||
                                 std::is_same_v<T, typename Effect<A>::Concatenate>) {
                for (const auto &e : n.effects)
                    runNowInto(e, out);
            } else if constexpr (std::is_same_v<T, typename Effect<A>::Debounce> ||
                                 std::is_same_v<T, typename Effect<A>::Cancellable>) {
                runNowInto(*n.inner, out);
            } else {
                ADD_FAILURE() << "an effect that cannot run at once";
            }
        },
        effect.node());
}

template <class A> std::vector<A> runNow(const Effect<A> &effect) {
    std::vector<A> out;
    runNowInto(effect, out);
    return out;
}

} // namespace tw::testing
