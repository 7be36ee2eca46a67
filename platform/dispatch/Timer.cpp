/*
 * Turns scheduler deadlines into handler blocks on a queue. start arms an entry whose action calls
 * fired; startAtWallTime instead records a wall-clock due time and lets checkWallTime look at it
 * again after short waits and on clock changes, until it too calls fired. mutex_ is released
 * around the calls to Scheduler and Clock, so another arming or a cancel can come in between;
 * arming_ and cancelled_ let a later step notice that and give up its own entry or firing.
 */
#include "platform/dispatch/Timer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/Scheduler.h"

namespace dispatch {
namespace {

// How often a wall-clock arming looks at the clock, so that a real clock's jumps are seen.
constexpr double kWallClockCheckInterval = 60.0;

}  // namespace

// The timer must be owned by a shared_ptr, since its callbacks are built from weak_from_this and
// shared_from_this.
std::shared_ptr<Timer> Timer::create(std::shared_ptr<Queue> queue, Block handler) {
    return std::make_shared<Timer>(Passkey(), std::move(queue), std::move(handler));
}

Timer::Timer(Passkey, std::shared_ptr<Queue> queue, Block handler)
    : queue_(queue ? std::move(queue) : globalQueue()), handler_(std::move(handler)) {}

Timer::~Timer() {
    if (entry_) Scheduler::shared().cancel(entry_);
    if (observedClock_) observedClock_->removeObserver(clockObserver_);
}

void Timer::start(double after, double interval, double leeway) {
    uint64_t previous;
    uint64_t arming;
    {
        MutexLock lock(mutex_);
        if (cancelled_) return;
        previous = std::exchange(entry_, 0);
        arming = ++arming_;
        interval_ = interval > 0 ? interval : 0;
        leeway_ = leeway > 0 ? leeway : 0;
        wallDeadline_.reset();
    }
    if (previous) Scheduler::shared().cancel(previous);
    // The weak reference keeps an armed entry from holding the timer alive. With a zero delay the
    // action may run before entry_ is stored below; it still counts, as fired does not look at
    // entry_.
    uint64_t entry = Scheduler::shared().schedule(after, interval, [weak = weak_from_this(), arming] {
        if (auto timer = weak.lock()) timer->fired(arming);
    });
    bool stale;
    {
        MutexLock lock(mutex_);
        // If a second start came in meanwhile, arming_ is 2 while this call holds 1, and this call
        // drops the entry it just made.
        stale = cancelled_ || arming_ != arming;
        if (!stale) entry_ = entry;
    }
    if (stale) Scheduler::shared().cancel(entry);
}

void Timer::startAtWallTime(double after) {
    auto clock = foundation::Clock::current();
    uint64_t previous;
    bool observe;
    {
        MutexLock lock(mutex_);
        if (cancelled_) return;
        previous = std::exchange(entry_, 0);
        ++arming_;
        interval_ = 0;
        leeway_ = 0;
        wallDeadline_ = clock->now() + (after > 0 ? after : 0);
        observe = observedClock_ != clock;
    }
    if (previous) Scheduler::shared().cancel(previous);
    if (observe) {
        stopObservingClock();
        uint64_t token = clock->addObserver([weak = weak_from_this()] {
            if (auto timer = weak.lock()) timer->checkWallTime();
        });
        MutexLock lock(mutex_);
        observedClock_ = clock;
        clockObserver_ = token;
    }
    checkWallTime();
}

void Timer::checkWallTime() {
    uint64_t previous;
    uint64_t arming;
    double remaining;
    {
        MutexLock lock(mutex_);
        if (cancelled_ || !wallDeadline_) return;
        arming = arming_;
        remaining = *wallDeadline_ - foundation::Clock::current()->now();
        // Reset under the lock, so of two checks that run at once only one fires; the other finds
        // no deadline and returns.
        if (!(remaining > 0)) wallDeadline_.reset();
        previous = std::exchange(entry_, 0);
    }
    if (previous) Scheduler::shared().cancel(previous);
    if (!(remaining > 0)) {
        fired(arming);
        return;
    }
    // A due time 150 seconds ahead is looked at after 60, 120 and 150 seconds if the wall clock
    // does not jump.
    uint64_t entry =
        Scheduler::shared().schedule(std::min(remaining, kWallClockCheckInterval), 0, [weak = weak_from_this()] {
            if (auto timer = weak.lock()) timer->checkWallTime();
        });
    bool stale;
    {
        MutexLock lock(mutex_);
        // Another check or arming came in between and holds the entry.
        stale = cancelled_ || arming_ != arming || entry_ != 0;
        if (!stale) entry_ = entry;
    }
    if (stale) Scheduler::shared().cancel(entry);
}

void Timer::stopObservingClock() {
    std::shared_ptr<foundation::Clock> clock;
    uint64_t token;
    {
        MutexLock lock(mutex_);
        clock = std::exchange(observedClock_, nullptr);
        token = std::exchange(clockObserver_, 0);
    }
    if (clock) clock->removeObserver(token);
}

void Timer::cancel() {
    uint64_t entry;
    {
        MutexLock lock(mutex_);
        cancelled_ = true;
        wallDeadline_.reset();
        entry = std::exchange(entry_, 0);
    }
    if (entry) Scheduler::shared().cancel(entry);
    stopObservingClock();
}

bool Timer::isCancelled() const {
    MutexLock lock(mutex_);
    return cancelled_;
}

bool Timer::isRepeatingForTesting() const {
    MutexLock lock(mutex_);
    return interval_ > 0;
}

double Timer::interval() const {
    MutexLock lock(mutex_);
    return interval_;
}

double Timer::leeway() const {
    MutexLock lock(mutex_);
    return leeway_;
}

void Timer::fired(uint64_t arming) {
    {
        MutexLock lock(mutex_);
        if (cancelled_ || arming != arming_ || handlerQueued_) return;
        handlerQueued_ = true;
    }
    queue_->async([timer = shared_from_this()] {
        {
            MutexLock lock(timer->mutex_);
            // Cleared before the handler runs, so a firing that comes while it runs queues another
            // block instead of being merged into this one.
            timer->handlerQueued_ = false;
            if (timer->cancelled_) return;
        }
        // Called without mutex_, so the handler may itself restart or cancel the timer.
        if (timer->handler_) timer->handler_();
    });
}

}  // namespace dispatch
