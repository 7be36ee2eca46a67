#pragma once
// A mutex whose use the compiler checks. Clang's thread-safety analysis (the clang trees build
// with -Wthread-safety as an error) holds code to what the annotations say:
//   GUARDED_BY(m)      on a member: read or written only while m is held
//   PT_GUARDED_BY(m)   on a pointer member: what it points to, only while m is held
//   REQUIRES(m)        on a function: called only with m held (a helper of a locked section)
//   REQUIRES_SHARED(m) on a function: called with m held at least as a reader (SharedMutex.h)
//   EXCLUDES(m)        on a function: called only without m held (it takes m itself)
// Under g++ the annotations are nothing, and the types are a plain std::mutex and its guard.
// Header-only on purpose: platform/time, which lies below dispatch, guards its clocks with it.
// RecursiveMutex.h and SharedMutex.h are the reentrant and the readers-writer kinds, checked alike.
//
// dispatch::Mutex is not recursive: a thread that takes it twice deadlocks. Where a locked
// section calls something that may call back in, it lets the lock go first (MutexLock::unlock)
// or the callee says REQUIRES and runs in the caller's section.
//
// dispatch::MutexLock holds a Mutex from its construction to the end of its scope, and can let
// it go and take it again in between (unlock / lock), around a call out or a wait: it is what a
// std::condition_variable_any or a dispatch::Condition waits with.
//
// dispatch::Condition is a condition variable for a MutexLock at the cost of a plain
// std::condition_variable (std::condition_variable_any carries a lock and a shared pointer of
// its own, which the dispatch queues' waits should not pay). wait / wait_for are called with the
// lock held; they let the mutex go while blocked and hold it again when they return, also when
// the predicate throws. The predicate reads guarded state, so it says REQUIRES(the mutex).
// notify_one / notify_all may be called with or without the mutex held.

#include <chrono>
#include <condition_variable>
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
#define REQUIRES_SHARED(...) VED_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VED_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VED_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VED_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VED_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VED_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function that returns only when the caller holds the capability (or aborts): the rest
// of the calling function is checked as holding it (QueueChecker.h).
#define ASSERT_CAPABILITY(x) VED_THREAD_ANNOTATION(assert_capability(x))

namespace dispatch {

class Condition;

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class Condition;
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
    friend class Condition;
    Mutex& mutex_;
    bool held_ = true;
};

// Holds a mutex of another kind (RecursiveMutex, SharedMutex as its writer) from its construction
// to the end of its scope.
template <class AnyMutex>
class SCOPED_CAPABILITY ExclusiveLock {
public:
    explicit ExclusiveLock(AnyMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ExclusiveLock() RELEASE() { mutex_.unlock(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    AnyMutex& mutex_;
};

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    template <class Predicate>
    void wait(MutexLock& lock, Predicate ready) {
        Adopted adopted(lock);
        condition_.wait(adopted.native, std::move(ready));
    }
    // Answers ready() as it stands when the wait ends, by the predicate or the time-out.
    template <class Rep, class Period, class Predicate>
    bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
        Adopted adopted(lock);
        return condition_.wait_for(adopted.native, timeout, std::move(ready));
    }
    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }

private:
    // The held std::mutex, lent to std::condition_variable for one wait and left held after it.
    struct Adopted {
        explicit Adopted(MutexLock& lock) : native(lock.mutex_.mutex_, std::adopt_lock) {}
        ~Adopted() { native.release(); }
        std::unique_lock<std::mutex> native;
    };

    std::condition_variable condition_;
};

}  // namespace dispatch
