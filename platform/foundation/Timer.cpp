/*
 * Keeps a timer's block and its state, and leaves the scheduling to the run loop. The block runs
 * without the timer's mutex held, so it may call back into the timer, even to invalidate it.
 */
#include "platform/foundation/Timer.h"

#include <utility>

#include "platform/foundation/RunLoop.h"

namespace foundation {

std::shared_ptr<Timer> Timer::timerWithTimeInterval(double interval, bool repeats, Block block) {
    return std::make_shared<Timer>(Passkey(), interval, repeats, std::move(block));
}

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeIntervalForTesting(double interval, bool repeats, Block block) {
    auto timer = timerWithTimeInterval(interval, repeats, std::move(block));
    RunLoop::main().addTimer(timer);
    return timer;
}

// A NaN interval fails the comparison as well and becomes 0.0001.
Timer::Timer(Passkey, double interval, bool repeats, Block block)
    : interval_(interval > 0 ? interval : 0.0001), repeats_(repeats), block_(std::move(block)) {}

double Timer::tolerance() const {
    dispatch::MutexLock lock(mutex_);
    return tolerance_;
}

void Timer::setTolerance(double tolerance) {
    dispatch::MutexLock lock(mutex_);
    tolerance_ = tolerance > 0 ? tolerance : 0;
}

void Timer::fire() {
    if (!isValid()) return;
    auto self = shared_from_this();  // the block may invalidate, and so release, the timer
    if (block_) block_(*this);
    if (!repeats_) invalidate();
}

// Only the first call gets past the valid_ check. The loop and callout id are copied out under the
// lock, and removeTimer is called after its release, so the loop's code never runs under this
// mutex from here.
void Timer::invalidate() {
    RunLoop* runLoop;
    uint64_t calloutId;
    {
        dispatch::MutexLock lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        runLoop = std::exchange(runLoop_, nullptr);
        calloutId = calloutId_;
    }
    if (runLoop) runLoop->removeTimer(calloutId);
}

bool Timer::isValid() const {
    dispatch::MutexLock lock(mutex_);
    return valid_;
}

}  // namespace foundation
