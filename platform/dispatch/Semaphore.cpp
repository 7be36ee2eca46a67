#include "platform/dispatch/Semaphore.h"

#include <algorithm>

namespace dispatch {

Semaphore::Semaphore(long value) : value_(std::max(value, 0L)) {}

bool Semaphore::signal() {
    for (;;) {
        std::shared_ptr<detail::Waiter> waiter;
        {
            MutexLock lock(mutex_);
            waiter = waiting_.takeFirst();
            if (!waiter) {
                ++value_;
                return false;
            }
        }
        // Released after the unlock: the woken thread may destroy the semaphore as soon as
        // its wait returns, so nothing here touches it after a successful release.
        if (waiter->release()) return true;  // else it timed out meanwhile: the next one
    }
}

bool Semaphore::wait(std::optional<double> timeout) {
    std::shared_ptr<detail::Waiter> place;
    {
        MutexLock lock(mutex_);
        if (value_ > 0) {
            --value_;
            return true;
        }
        place = waiting_.join(timeout);
    }
    return waiting_.wait(place, timeout);
}

}  // namespace dispatch
