// Every thread of this program carries a name after its kind ("tw-lsp-reader", "tw-pool"), so that
// per-thread CPU figures (top -H, /proc/<pid>/task/*/comm) and a debugger's thread list say whose
// thread is whose.
#pragma once

#include <cstddef>
#include <string>

namespace tw {

// A thread's name: "tw-" and its kind, at most 15 bytes (all the system keeps), a literal whose
// length is checked when the program is compiled. That every name is in ARCHITECTURE.md's table of
// threads is checked by scripts/check-thread-names.sh.
class ThreadName {
public:
    template <std::size_t N> constexpr ThreadName(const char (&name)[N]) : m_name(name) {
        static_assert(N >= 5 && N <= 16, "a thread's name is \"tw-\" and a kind, 4 to 15 characters");
    }
    const char *c_str() const { return m_name; }

private:
    const char *m_name;
};

// Gives the calling thread its name.
void nameThisThread(ThreadName name);

// The calling thread's name as the system has it.
std::string thisThreadName();

} // namespace tw
