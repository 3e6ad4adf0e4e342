#ifndef THREADSANITIZER_H
#define THREADSANITIZER_H

// QThread::wait is built on Qt's own locks, which ThreadSanitizer cannot see
// in a Qt that was not built for it. These mark the end of a thread's work
// and the return of a wait for it, so that the waiting thread is known to
// come after everything the ended thread did. They cost nothing otherwise.

#if defined(__SANITIZE_THREAD__)
#define KORVELFM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVELFM_THREAD_SANITIZER 1
#endif
#endif

#ifdef KORVELFM_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace ThreadSanitizer {

// Last thing a thread's run does; thread is the QThread object.
inline void ThreadEnds(void* thread)
{
#ifdef KORVELFM_THREAD_SANITIZER
    __tsan_release(thread);
#else
    (void)thread;
#endif
}

// After a wait on the QThread object has seen the thread finish.
inline void ThreadJoined(void* thread)
{
#ifdef KORVELFM_THREAD_SANITIZER
    __tsan_acquire(thread);
#else
    (void)thread;
#endif
}

} // namespace ThreadSanitizer

#endif
