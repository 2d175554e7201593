// Tells ThreadSanitizer of a hand-over between threads that it cannot see: one made through a
// library built without it (Qt's event queue and thread pool wait on futexes of their own). No code
// in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TW_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TW_TSAN 1
#endif
#endif

#ifdef TW_TSAN
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
// Everything this thread did before handing `address` over...
#define TW_HANDING_OVER(address) __tsan_release(const_cast<void *>(static_cast<const void *>(address)))
// ...happens before what the thread that takes it over does afterwards.
#define TW_TAKING_OVER(address) __tsan_acquire(const_cast<void *>(static_cast<const void *>(address)))
#else
#define TW_HANDING_OVER(address) ((void)0)
#define TW_TAKING_OVER(address) ((void)0)
#endif
