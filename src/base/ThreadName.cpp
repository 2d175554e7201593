/*
 * Sets and reads the calling thread's name through pthreads; a failed read gives an empty string.
 */
#include "base/ThreadName.h"

#include <pthread.h>

namespace tw {

void nameThisThread(ThreadName name) {
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

std::string thisThreadName() {
    char name[16] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

} // namespace tw
