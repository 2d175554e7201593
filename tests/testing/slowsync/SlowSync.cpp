// A slow disk for tests and benches: fsync, fdatasync and syncfs of the process that loads this
// library take longer, or wait until a test lets them go; opening one file a test names waits until
// the test lets it go (a disk that does not answer).
//
// Loaded with LD_PRELOAD, each of those calls waits TW_SYNC_DELAY_MS milliseconds (read at the first
// call) before it is made, as on a network disk or a slow card. Linked into a test program, the
// test holds every such call (SlowSync.h) until it releases them, and can wait until one is held, so
// that what the program does while the disk is slow is seen without any timing.
#include "SlowSync.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_held = false;
int g_waiting = 0;
long long g_calls = 0;

std::chrono::milliseconds delay() {
    static const std::chrono::milliseconds value = [] {
        const char *text = std::getenv("TW_SYNC_DELAY_MS");
        return std::chrono::milliseconds(text ? std::atol(text) : 0);
    }();
    return value;
}

// Waits as the slow disk does before the real call.
void slowDown() {
    {
        std::unique_lock lock(g_mutex);
        ++g_calls;
        if (g_held) {
            ++g_waiting;
            g_changed.notify_all();
            g_changed.wait(lock, [] { return !g_held; });
            --g_waiting;
        }
    }
    // The disk's own pace, not a wait of the program's.
    if (const auto d = delay(); d.count() > 0)
        std::this_thread::sleep_for(d);
}

template <class F> F real(const char *name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The file whose opening waits, while one is named.
std::string g_heldPath;
int g_opensWaiting = 0;

void holdOpen(const char *path) {
    std::unique_lock lock(g_mutex);
    if (g_heldPath.empty() || !path || g_heldPath != path)
        return;
    ++g_opensWaiting;
    g_changed.notify_all();
    g_changed.wait(lock, [&] { return g_heldPath != path; });
    --g_opensWaiting;
    g_changed.notify_all();
}

// Opens `path` through `next` (open or open64) once it may: the mode comes only with flags that create.
int openWhenLetGo(int (*next)(const char *, int, ...), const char *path, int flags, va_list arguments) {
    const int mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
    holdOpen(path);
    return next(path, flags, mode);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    static const auto next = real<int (*)(const char *, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWhenLetGo(next, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open64(const char *path, int flags, ...) {
    static const auto next = real<int (*)(const char *, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWhenLetGo(next, path, flags, arguments);
    va_end(arguments);
    return fd;
}

// What open and open64 become in a program built with _FORTIFY_SOURCE.
int __open_2(const char *path, int flags) {
    static const auto next = real<int (*)(const char *, int)>("__open_2");
    holdOpen(path);
    return next(path, flags);
}

int __open64_2(const char *path, int flags) {
    static const auto next = real<int (*)(const char *, int)>("__open64_2");
    holdOpen(path);
    return next(path, flags);
}

void tw_open_hold(const char *path) {
    std::lock_guard lock(g_mutex);
    g_heldPath = path ? path : "";
    g_changed.notify_all();
}

int tw_open_wait_until_held(int timeoutMs) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_opensWaiting > 0; })
               ? 1
               : 0;
}

int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    slowDown();
    return next(fd);
}

int fdatasync(int fd) {
    static const auto next = real<int (*)(int)>("fdatasync");
    slowDown();
    return next(fd);
}

int syncfs(int fd) {
    static const auto next = real<int (*)(int)>("syncfs");
    slowDown();
    return next(fd);
}

void tw_sync_hold(int held) {
    std::lock_guard lock(g_mutex);
    g_held = held != 0;
    g_changed.notify_all();
}

int tw_sync_wait_until_held(int count, int timeoutMs) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return g_waiting >= count; })
               ? 1
               : 0;
}

long long tw_sync_calls(void) {
    std::lock_guard lock(g_mutex);
    return g_calls;
}
}
