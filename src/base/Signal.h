// A message that carries nothing but its name, such as an action that only says "show":
//     struct Show : Signal<Show> {};
// Any two of the same kind are equal.
#pragma once

namespace tw {

template <class Self> struct Signal {
    friend bool operator==(const Self &, const Self &) { return true; }
};

} // namespace tw
