// Errors as values: every fallible operation of the core returns a Result.
#pragma once

#include <tl/expected.hpp>

namespace tw {

template <class T, class E> using Result = tl::expected<T, E>;
template <class E> using Unexpected = tl::unexpected<E>;

template <class E> Unexpected<std::decay_t<E>> fail(E &&error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

} // namespace tw
