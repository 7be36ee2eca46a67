/*
 * Subtracts the boot time from the current time, both from one clock.
 */
#include "measurement/engine/DAVSecondsSinceBoot.h"

#include "platform/time/Clock.h"

double DAVSecondsSinceBoot() {
    auto clock = foundation::Clock::current();
    const double bootTime = clock->bootTime();
    return bootTime == 0 ? -1 : clock->now() - bootTime;
}
