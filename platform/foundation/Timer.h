#pragma once
// foundation::Timer: a timer of a run loop. Once scheduled (RunLoop::addTimer, or
// scheduledTimerWithTimeIntervalForTesting on the main run loop), its block runs on the loop
// `interval` seconds later on the installed clock, then every `interval` seconds when it
// repeats (periods missed while the loop was busy are skipped, not made up). An
// interval of 0 or less counts as 0.1 ms. The loop keeps the timer until it is
// invalidated; a one-shot timer invalidates itself after firing.
// fire() runs the block now, off schedule (a one-shot timer is then invalidated; a
// repeating one keeps its schedule). `tolerance` is how late a firing may come; this
// loop fires at the deadline. Safe to use from any thread.

#include <functional>
#include <memory>

#include "platform/dispatch/Mutex.h"

namespace foundation {

class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(Timer& timer)>;

    static std::shared_ptr<Timer> timerWithTimeInterval(double interval, bool repeats, Block block);
    static std::shared_ptr<Timer> scheduledTimerWithTimeIntervalForTesting(double interval, bool repeats, Block block);

    bool repeats() const { return repeats_; }
    double tolerance() const;
    void setTolerance(double tolerance);

    void fire();
    void invalidate();
    bool isValid() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    Timer(Passkey, double interval, bool repeats, Block block);

private:
    friend class RunLoop;

    const double interval_;
    const bool repeats_;
    const Block block_;
    mutable dispatch::Mutex mutex_;
    double tolerance_ GUARDED_BY(mutex_) = 0;
    bool valid_ GUARDED_BY(mutex_) = true;
    RunLoop* runLoop_ GUARDED_BY(mutex_) = nullptr;  // where it is scheduled
    uint64_t calloutId_ GUARDED_BY(mutex_) = 0;
};

}  // namespace foundation
