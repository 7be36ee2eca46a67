#pragma once
// dispatch::Timer: a timer source that queues its handler on a queue.
//
// start(after, interval, leeway) arms it (again): the handler is queued `after` seconds
// from now on the installed clock, then every `interval` seconds when interval > 0.
// `leeway` is how late a firing may be; this timer fires at the deadline. Firings that
// come while the previous one still waits to run are merged into it; periods missed
// because time jumped are merged into one firing.
// startAtWallTime(after) arms it once on the wall clock instead: the handler is queued
// when the installed clock's wall time reaches now + after, so a clock set forward past
// that time fires it and one set back delays it (a virtual clock's changes are seen at
// once, a real clock's jumps within a minute). Arming it either way replaces the other.
// cancel() stops it for good: no handler starts afterwards (one running completes).
// The timer runs while someone holds it: destroying it cancels it.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/time/Clock.h"

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"

namespace dispatch {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    static std::shared_ptr<Timer> create(std::shared_ptr<Queue> queue, Block handler);
    ~Timer();

    void start(double after, double interval = 0, double leeway = 0);
    void startAtWallTime(double after);
    void cancel();
    bool isCancelled() const;
    bool isRepeatingForTesting() const;
    double interval() const;
    double leeway() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    Timer(Passkey, std::shared_ptr<Queue> queue, Block handler);

private:
    void fired(uint64_t arming);
    // Fires the wall-clock arming when its time has come, else waits again (at most a minute).
    void checkWallTime();
    void stopObservingClock();

    const std::shared_ptr<Queue> queue_;
    const Block handler_;
    mutable Mutex mutex_;
    uint64_t entry_ GUARDED_BY(mutex_) = 0;   // the armed scheduler entry, 0 when none
    uint64_t arming_ GUARDED_BY(mutex_) = 0;  // counts start() calls, so a stale firing is recognised
    double interval_ GUARDED_BY(mutex_) = 0;
    double leeway_ GUARDED_BY(mutex_) = 0;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    bool handlerQueued_ GUARDED_BY(mutex_) = false;
    // The wall-clock arming's due time, until it fires.
    std::optional<double> wallDeadline_ GUARDED_BY(mutex_);
    std::shared_ptr<foundation::Clock> observedClock_ GUARDED_BY(mutex_);
    uint64_t clockObserver_ GUARDED_BY(mutex_) = 0;
};

}  // namespace dispatch
