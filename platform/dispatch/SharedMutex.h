#pragma once
// dispatch::SharedMutex: a mutex that readers share and a writer holds alone, for state read far
// more often than changed (a registry looked up from every thread, written at load time).
//
// WriterMutexLock holds it alone and ReaderMutexLock shares it with other readers, each from its
// construction to the end of its scope. The compiler checks it as it checks Mutex (Mutex.h): a
// member GUARDED_BY it is read under either lock and written only under the writer's; a helper
// that reads says REQUIRES_SHARED(it), one that writes REQUIRES(it). Not recursive: a thread that
// holds it, as a reader or a writer, and takes it again deadlocks. Header-only, as Mutex.h is.

#include <shared_mutex>

#include "platform/dispatch/Mutex.h"

namespace dispatch {

class CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    void lockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

using WriterMutexLock = ExclusiveLock<SharedMutex>;

class SCOPED_CAPABILITY ReaderMutexLock {
public:
    explicit ReaderMutexLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lockShared(); }
    ~ReaderMutexLock() RELEASE() { mutex_.unlockShared(); }
    ReaderMutexLock(const ReaderMutexLock&) = delete;
    ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

private:
    SharedMutex& mutex_;
};

}  // namespace dispatch
