#pragma once
// dispatch::Timer: a timer source that queues its handler on a queue.
//
// start(after, interval, leeway) arms it (again): the handler is queued `after` seconds
// from now on the installed clock, then every `interval` seconds when interval > 0.
// `leeway` is how late a firing may be; this timer fires at the deadline. Firings that
// come while the previous one still waits to run are merged into it; periods missed
// because time jumped are merged into one firing.
// cancel() stops it for good: no handler starts afterwards (one running completes).
// The timer runs while someone holds it: destroying it cancels it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dispatch/Queue.h"

namespace dispatch {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    static std::shared_ptr<Timer> create(std::shared_ptr<Queue> queue, Block handler);
    ~Timer();

    void start(double after, double interval = 0, double leeway = 0);
    void cancel();
    bool isCancelled() const;
    bool isRepeating() const;
    double interval() const;
    double leeway() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    Timer(Passkey, std::shared_ptr<Queue> queue, Block handler);

private:
    void fired(uint64_t arming);

    const std::shared_ptr<Queue> queue_;
    const Block handler_;
    mutable std::mutex mutex_;
    uint64_t entry_ = 0;   // the armed scheduler entry, 0 when none
    uint64_t arming_ = 0;  // counts start() calls, so a stale firing is recognised
    double interval_ = 0;
    double leeway_ = 0;
    bool cancelled_ = false;
    bool handlerQueued_ = false;
};

}  // namespace dispatch
