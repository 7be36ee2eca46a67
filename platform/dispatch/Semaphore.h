#pragma once
// dispatch::Semaphore: a counting semaphore. signal() adds one or wakes the longest
// waiting thread, and does not touch the semaphore after waking it (the woken thread may
// destroy it at once, as one on its stack does when the function that waited returns).
// wait() takes one, blocking while there is none, at most `timeout` seconds on the
// installed clock when a time-out is given (0: do not block).
// A thread blocked in wait() does not count as pending work (PendingWork.h). On a virtual
// clock the time-out passes only when something moves virtual time (a test, or the main
// run loop's pump), so the main thread itself should not wait with a time-out there.

#include <optional>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/detail/Waiter.h"

namespace dispatch {

class Semaphore {
public:
    explicit Semaphore(long value = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Answers whether a waiting thread was woken.
    bool signal();
    // Answers false when the time-out passed first.
    bool wait(std::optional<double> timeout = std::nullopt);

private:
    Mutex mutex_;
    long value_ GUARDED_BY(mutex_);
    detail::WaitLine waiting_;  // joined and emptied under mutex_
};

}  // namespace dispatch
