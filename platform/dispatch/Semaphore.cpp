#include "platform/dispatch/Semaphore.h"

#include <algorithm>

#include "platform/dispatch/detail/Waiter.h"

namespace dispatch {

Semaphore::Semaphore(long value) : value_(std::max(value, 0L)) {}

bool Semaphore::signal() {
    for (;;) {
        std::shared_ptr<detail::Waiter> waiter;
        {
            MutexLock lock(mutex_);
            if (waiters_.empty()) {
                ++value_;
                return false;
            }
            waiter = std::move(waiters_.front());
            waiters_.pop_front();
        }
        // Released after the unlock: the woken thread may destroy the semaphore as soon as
        // its wait returns, so nothing here touches it after a successful release.
        if (waiter->release()) return true;  // else it timed out meanwhile: the next one
    }
}

bool Semaphore::wait(std::optional<double> timeout) {
    auto waiter = std::make_shared<detail::Waiter>();
    {
        MutexLock lock(mutex_);
        if (value_ > 0) {
            --value_;
            return true;
        }
        if (timeout && *timeout <= 0) return false;
        waiters_.push_back(waiter);
    }
    if (waiter->block(timeout)) return true;
    MutexLock lock(mutex_);
    std::erase(waiters_, waiter);
    return false;
}

}  // namespace dispatch
