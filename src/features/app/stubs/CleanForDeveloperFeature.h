// The clean-up tool's state (placeholder until the tool lands).
#pragma once

#include "features/shared/Settings.h"
#include "store/Effect.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tw::cleanfordeveloper {
// One entry of the clean-up tool's list: the folders it covers, their total size, and whether that
// size is being fetched.
struct Item {
    std::vector<std::string> folders;
    std::uint64_t size = 0;
    bool fetching = false;
    bool operator==(const Item&) const = default;
};
struct State {
    // Starts with eight default items, each with no folders, a size of 0 and no fetch running.
    std::vector<Item> items = std::vector<Item>(8);
    int selectedIndex = 0;
    bool fetching = false;
    std::uint64_t cleanedSize = 0;
    bool operator==(const State&) const = default;
};
inline State defaultState(Settings& settings) {
    State s;
    // Only the running total of what was cleaned comes from the settings; a missing key reads as
    // 0.
    s.cleanedSize = static_cast<std::uint64_t>(settings.getInt("clean.for.developer.total.size", 0));
    return s;
}
namespace act {
struct FetchSize {
    bool operator==(const FetchSize&) const = default;
};
struct CancelFetch {
    bool operator==(const CancelFetch&) const = default;
};
} // namespace act
using Action = std::variant<act::FetchSize, act::CancelFetch>;
struct Deps {};
// Every action leaves the state as it is and asks for no effect.
inline Effect<Action> reduce(State&, const Action&, const Deps&) { return Effect<Action>::none(); }
} // namespace tw::cleanfordeveloper
