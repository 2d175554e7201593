// How the process hands memory back to the system.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tw {

// Large blocks (a text of megabytes and its copies, made and dropped at every keystroke in a tool
// window) are mapped on their own and given back when freed. glibc otherwise raises its mapping
// threshold as such blocks come and go and keeps them in its heaps, where the peaks of all threads
// add up. Call once, first thing in main().
inline void giveLargeBlocksBack() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

} // namespace tw
