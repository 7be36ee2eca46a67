#pragma once
// A mutex whose use the compiler checks. Clang's thread-safety analysis (the clang tree builds
// with -Wthread-safety as an error) holds code to what the annotations say:
//   GUARDED_BY(m)      on a member: read or written only while m is held
//   PT_GUARDED_BY(m)   on a pointer member: what it points to, only while m is held
//   REQUIRES(m)        on a function: called only with m held (a helper of a locked section)
//   EXCLUDES(m)        on a function: called only without m held (it takes m itself)
// Under g++ the annotations are nothing, and the types are a plain std::mutex and its guard.
//
// dispatch::Mutex is not recursive: a thread that takes it twice deadlocks. Where a locked
// section calls something that may call back in, it lets the lock go first (MutexLock::unlock)
// or the callee says REQUIRES and runs in the caller's section.
//
// dispatch::MutexLock holds a Mutex from its construction to the end of its scope, and can let
// it go and take it again in between (unlock / lock), around a call out or a wait: it is what a
// std::condition_variable_any waits with.

#include <mutex>

#if defined(__clang__)
#define VED_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VED_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VED_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VED_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VED_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VED_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VED_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VED_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VED_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VED_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace dispatch {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets the mutex go before the scope ends; lock() takes it again.
    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

private:
    Mutex& mutex_;
    bool held_ = true;
};

}  // namespace dispatch
