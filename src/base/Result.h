// Errors as values: every fallible operation of the core returns a Result.
#pragma once

// A Result may not be dropped: the class is declared [[nodiscard]] before its definition is read, and
// past this header ignoring a call's Result does not compile (the pragma below). A caller that has
// nothing to do with a failure still logs it. This header is the only one that includes
// tl/expected.hpp; were that read first, the attribute would be ignored (-Wattributes says so).
namespace tl {
template <class T, class E> class [[nodiscard]] expected;
} // namespace tl

#include <tl/expected.hpp>

#pragma GCC diagnostic error "-Wunused-result"

namespace tw {

template <class T, class E> using Result = tl::expected<T, E>;
template <class E> using Unexpected = tl::unexpected<E>;

template <class E> Unexpected<std::decay_t<E>> fail(E &&error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

} // namespace tw
