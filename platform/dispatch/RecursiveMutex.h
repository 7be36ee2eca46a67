#pragma once
// dispatch::RecursiveMutex: a mutex that the thread holding it may take again, for a lock held
// across a call into code that may come back in (a creation block that looks up another entry
// of the table it is creating for). Each lock is paired with an unlock; the mutex is free once
// the outermost one ends. Prefer Mutex where nothing comes back in: reentry lets the inner call
// see the outer section's state half-changed.
//
// The compiler checks it as it checks Mutex (GUARDED_BY, REQUIRES, Mutex.h), with one limit:
// clang's analysis does not know that it is reentrant, so
// - a function that takes it (RecursiveMutexLock) must not say EXCLUDES(it), or calls from
//   inside a locked section would be refused;
// - one function cannot take it twice in its own body (the analysis sees a double lock); the
//   reentry the mutex is for happens in a callee, which takes it in its own body.
// RecursiveMutexLock holds it from its construction to the end of its scope. Header-only, as
// Mutex.h is.

#include <mutex>

#include "platform/dispatch/Mutex.h"

namespace dispatch {

class CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

using RecursiveMutexLock = ExclusiveLock<RecursiveMutex>;

}  // namespace dispatch
