#include "platform/dispatch/Timer.h"

#include <utility>

#include "platform/dispatch/Scheduler.h"

namespace dispatch {

std::shared_ptr<Timer> Timer::create(std::shared_ptr<Queue> queue, Block handler) {
    return std::make_shared<Timer>(Passkey(), std::move(queue), std::move(handler));
}

Timer::Timer(Passkey, std::shared_ptr<Queue> queue, Block handler)
    : queue_(queue ? std::move(queue) : globalQueue()), handler_(std::move(handler)) {}

Timer::~Timer() {
    if (entry_) Scheduler::shared().cancel(entry_);
}

void Timer::start(double after, double interval, double leeway) {
    uint64_t previous;
    uint64_t arming;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        previous = std::exchange(entry_, 0);
        arming = ++arming_;
        interval_ = interval > 0 ? interval : 0;
        leeway_ = leeway > 0 ? leeway : 0;
    }
    if (previous) Scheduler::shared().cancel(previous);
    uint64_t entry = Scheduler::shared().schedule(after, interval, [weak = weak_from_this(), arming] {
        if (auto timer = weak.lock()) timer->fired(arming);
    });
    bool stale;
    {
        std::lock_guard lock(mutex_);
        stale = cancelled_ || arming_ != arming;
        if (!stale) entry_ = entry;
    }
    if (stale) Scheduler::shared().cancel(entry);
}

void Timer::cancel() {
    uint64_t entry;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        entry = std::exchange(entry_, 0);
    }
    if (entry) Scheduler::shared().cancel(entry);
}

bool Timer::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Timer::isRepeating() const {
    std::lock_guard lock(mutex_);
    return interval_ > 0;
}

double Timer::interval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

double Timer::leeway() const {
    std::lock_guard lock(mutex_);
    return leeway_;
}

void Timer::fired(uint64_t arming) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || arming != arming_ || handlerQueued_) return;
        handlerQueued_ = true;
    }
    queue_->async([timer = shared_from_this()] {
        {
            std::lock_guard lock(timer->mutex_);
            timer->handlerQueued_ = false;
            if (timer->cancelled_) return;
        }
        if (timer->handler_) timer->handler_();
    });
}

}  // namespace dispatch
