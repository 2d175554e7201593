// Looks into an effect without running it: the actions its immediate sends deliver, in order, and
// whether they were concatenated. For tables of routing rules.
#pragma once

#include "store/Effect.h"

#include <variant>
#include <vector>

namespace tw::testing {

template <class A> struct Sends {
    std::vector<A> actions;
    bool concatenated = false;
    bool other = false; // something besides sends (jobs, publishers...)
};

template <class A> void collectSends(const Effect<A> &effect, Sends<A> &out) {
    std::visit(
        [&](const auto &n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, typename Effect<A>::None>) {
            } else if constexpr (std::is_same_v<T, typename Effect<A>::SendAction>) {
                out.actions.push_back(n.action);
            } else if constexpr (std::is_same_v<T, typename Effect<A>::Merge>) {
                for (const auto &e : n.effects)
                    collectSends(e, out);
            } else if constexpr (std::is_same_v<T, typename Effect<A>::Concatenate>) {
                out.concatenated = true;
                for (const auto &e : n.effects)
                    collectSends(e, out);
            } else {
                out.other = true;
            }
        },
        effect.node());
}

template <class A> Sends<A> sendsOf(const Effect<A> &effect) {
    Sends<A> out;
    collectSends(effect, out);
    return out;
}

} // namespace tw::testing
