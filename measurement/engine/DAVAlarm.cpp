/*
 * Runs a block once after a delay, on a queue chosen at creation. One mutex guards the pending
 * run, whose due date doubles as the pending flag: scheduling sets it, and cancelling or firing
 * clears it through the same locked helper. The timer's handler returns with the number of its
 * schedule, so a late handler can be told from the current one. Blocks run with the mutex
 * released.
 */
#include "measurement/engine/DAVAlarm.h"

#include <utility>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/Mutex.h"

std::shared_ptr<DAVAlarm> DAVAlarm::create(std::shared_ptr<dispatch::Queue> queue, const std::string& name) {
    return std::make_shared<DAVAlarm>(Passkey(), std::move(queue), name.empty() ? "Timer" : name);
}

DAVAlarm::DAVAlarm(Passkey, std::shared_ptr<dispatch::Queue> queue, std::string name)
    : queue_(std::move(queue)), name_(std::move(name)) {}

DAVAlarm::~DAVAlarm() {
    dispatch::MutexLock lock(mutex_);
    cancelLocked();
}

void DAVAlarm::runAfterDelay(double delay, dispatch::Block block) {
    auto monitor = DAVMeasurementMonitor();
    if (!block) {
        monitor->logWithLevel(1, 2000, name_ + " tried to schedule an empty block");
        return;
    }
    {
        dispatch::MutexLock lock(mutex_);
        cancelLocked();
        scheduledTimestamp_ = foundation::Date(foundation::Date::now().timeIntervalSince1970() + delay);
        fireMessage_ = name_ + " fired";
        block_ = std::move(block);
        // cancelLocked leaves this number alone, so fire needs both checks: after a reschedule
        // from run 1 to run 2, fire(1) fails on the number; after a plain cancel, on the empty
        // timestamp.
        const uint64_t run = ++run_;
        // Held weakly: the alarm owns its timer, so a strong hold would keep an alarm its owner
        // let go of alive for good; such an alarm is cancelled by its destructor instead.
        timer_ = dispatch::Timer::create(queue_, [weak = weak_from_this(), run] {
            if (auto alarm = weak.lock()) alarm->fire(run);
        });
        timer_->startAtWallTime(delay);
    }
    monitor->logWithLevel(7, 2002, name_ + " scheduled to fire in approx. (s)", foundation::Value(delay));
}

void DAVAlarm::fire(uint64_t run) {
    dispatch::Block block;
    {
        dispatch::MutexLock lock(mutex_);
        // Superseded or cancelled after the timer had queued its handler.
        if (run != run_ || !scheduledTimestamp_) return;
        DAVMeasurementMonitor()->logWithLevel(7, 2001, fireMessage_);
        // Taken out before cancelLocked, which nulls block_.
        block = std::move(block_);
        cancelLocked();
    }
    // Outside the lock, so the block can call runAfterDelay or cancel, which lock mutex_
    // themselves.
    block();
}

void DAVAlarm::cancel() {
    dispatch::MutexLock lock(mutex_);
    cancelLocked();
}

void DAVAlarm::cancelLocked() {
    // Without this check an idle alarm would log a cancellation on each reschedule and on
    // destruction.
    if (!scheduledTimestamp_) return;
    auto monitor = DAVMeasurementMonitor();
    monitor->logWithLevel(7, 2003, name_ + " canceled");
    if (hasActiveTimerLocked()) {
        timer_->cancel();
    } else {
        monitor->logWithLevel(4, 2004, name_ + " is not active");
    }
    scheduledTimestamp_.reset();
    block_ = nullptr;
}

std::optional<foundation::Date> DAVAlarm::scheduledTimestamp() const {
    dispatch::MutexLock lock(mutex_);
    return scheduledTimestamp_;
}

bool DAVAlarm::hasActiveTimerForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return hasActiveTimerLocked();
}

bool DAVAlarm::hasActiveTimerLocked() const { return timer_ && !timer_->isCancelled(); }
