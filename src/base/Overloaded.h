// The visitor helper every reducer uses to list its action cases.
#pragma once

namespace tw {

template <class... Fs> struct overloaded : Fs... { using Fs::operator()...; };
template <class... Fs> overloaded(Fs...) -> overloaded<Fs...>;

} // namespace tw
