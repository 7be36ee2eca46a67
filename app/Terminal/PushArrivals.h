#pragma once
// terminal::PushArrivals: counts the pushes that reach the front end from the push gateway,
// so that a script's `await push` can wait for the push its last step caused, whether that
// push came before the line was read or comes after. Each take() takes one arrival that no
// earlier take() took. Safe from any thread.

#include <cstdint>

#include "platform/dispatch/Mutex.h"

namespace terminal {

class PushArrivals {
public:
    // Called once the push has been handed to the main queue, so that what it does there
    // comes before whatever the reader runs on the main queue after take().
    void arrived();
    // Takes one arrival, waiting for it up to `seconds` of real time; false when none came.
    bool take(double seconds);

private:
    dispatch::Mutex mutex_;
    dispatch::Condition changed_;
    uint64_t arrived_ GUARDED_BY(mutex_) = 0;
    uint64_t taken_ GUARDED_BY(mutex_) = 0;
};

}  // namespace terminal
