// Faults the lock checks must refuse at compile time, each marked with the diagnostic it must
// draw; the test `platform_dispatch.lock_checks` compiles this file with clang's -verify, which
// fails on a marked fault that draws nothing as well as on anything unmarked. (Not a .cpp: no
// test program compiles it.)
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/RecursiveMutex.h"
#include "platform/dispatch/SharedMutex.h"

namespace {

struct OnQueue {
    explicit OnQueue(std::shared_ptr<dispatch::Queue> queue) : checker(std::move(queue)) {}
    dispatch::QueueChecker checker;
    int value GUARDED_BY(checker) = 0;
    void helper() REQUIRES(checker) { ++value; }

    void asserted() {
        checker.assertCurrent();
        helper();
        ++value;
    }
    void unasserted() {
        ++value;   // expected-warning {{writing variable 'value' requires holding queue 'checker' exclusively}}
        helper();  // expected-warning {{calling function 'helper' requires holding queue 'checker' exclusively}}
    }
    void queued() {
        checker.queue()->async([this] { ++value; });  // expected-warning {{requires holding queue 'checker'}}
    }
};

struct Locked {
    dispatch::Mutex mutex;
    int value GUARDED_BY(mutex) = 0;

    int unlocked() { return value; }  // expected-warning {{reading variable 'value' requires holding mutex 'mutex'}}
    void letGo() {
        dispatch::MutexLock lock(mutex);
        lock.unlock();
        ++value;  // expected-warning {{writing variable 'value' requires holding mutex 'mutex' exclusively}}
    }
};

struct Recursive {
    dispatch::RecursiveMutex mutex;
    int value GUARDED_BY(mutex) = 0;

    void locked() {
        dispatch::RecursiveMutexLock lock(mutex);
        ++value;
    }
    // Reentry in a callee is what the mutex is for; the analysis does not see it as a fault.
    void reentered() {
        dispatch::RecursiveMutexLock lock(mutex);
        locked();
    }
    void unlocked() {
        ++value;  // expected-warning {{writing variable 'value' requires holding mutex 'mutex' exclusively}}
    }
};

struct Shared {
    dispatch::SharedMutex mutex;
    int value GUARDED_BY(mutex) = 0;
    int read() REQUIRES_SHARED(mutex) { return value; }

    int reader() {
        dispatch::ReaderMutexLock lock(mutex);
        return read() + value;
    }
    void writer() {
        dispatch::WriterMutexLock lock(mutex);
        value = read() + 1;
    }
    void writesAsAReader() {
        dispatch::ReaderMutexLock lock(mutex);
        value = 1;  // expected-warning {{writing variable 'value' requires holding mutex 'mutex' exclusively}}
    }
    int unlocked() { return read(); }  // expected-warning {{calling function 'read' requires holding mutex 'mutex'}}
};

}  // namespace
