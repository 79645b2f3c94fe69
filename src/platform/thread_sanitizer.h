#pragma once

// Happens-before edges ThreadSanitizer cannot see by itself.
//
// Qt and libpulse come from the system without ThreadSanitizer instrumentation: the
// locks inside Qt's event queues (futex-based) and the memory they hand over are
// invisible to it, so a task posted to another thread looks unsynchronised with the
// code that posted it. The hand-off points of our own (serial queues, posts to the main
// thread, timers) state the order explicitly: release() on the posting side just before
// the hand-off, acquire() on the receiving side before the task runs, both on the same
// address. Outside ThreadSanitizer builds both are empty and compile away.
#if defined(__SANITIZE_THREAD__)
#define MURMELOT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MURMELOT_THREAD_SANITIZER 1
#endif
#endif

#ifdef MURMELOT_THREAD_SANITIZER
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}
#endif

class ThreadSanitizer {
public:
    static constexpr bool kEnabled =
#ifdef MURMELOT_THREAD_SANITIZER
        true;
#else
        false;
#endif

    // Everything this thread did so far happens before a later acquire() of `address`.
    static void release(const void* address) {
#ifdef MURMELOT_THREAD_SANITIZER
        __tsan_release(const_cast<void*>(address));
#else
        (void)address;
#endif
    }

    // Everything done before a release() of `address` happens before what follows here.
    static void acquire(const void* address) {
#ifdef MURMELOT_THREAD_SANITIZER
        __tsan_acquire(const_cast<void*>(address));
#else
        (void)address;
#endif
    }
};
