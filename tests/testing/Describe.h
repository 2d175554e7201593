// Readable names of actions for test failures: the chain of alternative types held by nested
// variants, such as "menu::Action > menu::dlg::Show".
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <variant>

namespace tw::testing {

// Demangles a typeid name; when demangling fails the raw name is kept, and a leading "tw::" is
// cut, so "tw::menu::Action" reads "menu::Action". The buffer is released with free because
// __cxa_demangle allocates it with malloc.
inline std::string demangle(const char *name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                std::free);
    std::string s = status == 0 && out ? out.get() : name;
    if (s.rfind("tw::", 0) == 0)
        s = s.substr(4);
    return s;
}

template <class T> struct IsVariant : std::false_type {};
template <class... Ts> struct IsVariant<std::variant<Ts...>> : std::true_type {};

// A variant is replaced by its held alternative; a type whose `action` member is a variant adds "
// > " and that member's description; any other type is just its own name.
template <class T> std::string describe(const T &value) {
    if constexpr (IsVariant<T>::value) {
        return std::visit([](const auto &inner) { return describe(inner); }, value);
    } else if constexpr (requires { value.action; }) {
        if constexpr (IsVariant<std::decay_t<decltype(value.action)>>::value)
            return demangle(typeid(T).name()) + " > " + describe(value.action);
        else
            return demangle(typeid(T).name());
    } else {
        return demangle(typeid(T).name());
    }
}

} // namespace tw::testing
