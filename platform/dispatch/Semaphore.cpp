#include "platform/dispatch/Semaphore.h"

#include <algorithm>

#include "platform/dispatch/detail/Waiter.h"

namespace dispatch {

Semaphore::Semaphore(long value) : value_(std::max(value, 0L)) {}

bool Semaphore::signal() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
        auto waiter = std::move(waiters_.front());
        waiters_.pop_front();
        if (waiter->release()) return true;  // else it timed out meanwhile
    }
    ++value_;
    return false;
}

bool Semaphore::wait(std::optional<double> timeout) {
    auto waiter = std::make_shared<detail::Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (value_ > 0) {
            --value_;
            return true;
        }
        if (timeout && *timeout <= 0) return false;
        waiters_.push_back(waiter);
    }
    if (waiter->block(timeout)) return true;
    std::lock_guard lock(mutex_);
    std::erase(waiters_, waiter);
    return false;
}

}  // namespace dispatch
