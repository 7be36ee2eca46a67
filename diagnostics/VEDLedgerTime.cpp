/*
 * Gives wall-clock and uptime milliseconds, the latter by splitting both clock readings into whole
 * seconds and microseconds before subtracting.
 */
#include "diagnostics/VEDLedgerTime.h"

#include <cmath>

#include "platform/time/Clock.h"
#include "platform/time/Date.h"

namespace {

struct TimeValue {
    int64_t seconds;
    int64_t microseconds;
};

TimeValue timeValue(double secondsSince1970) {
    const double whole = std::floor(secondsSince1970);
    auto micros = int64_t(std::llround((secondsSince1970 - whole) * 1e6));
    auto seconds = int64_t(whole);
    // Rounding can fill the second: 12.9999996 gives 1,000,000 microseconds, carried over to 13 s
    // and 0.
    if (micros >= 1'000'000) {
        seconds += 1;
        micros -= 1'000'000;
    }
    return {seconds, micros};
}

}  // namespace

int64_t CurrentTimeMillis() { return int64_t(foundation::Date::now().timeIntervalSince1970() * 1000.0); }

int64_t CurrentUptimeMillis() {
    auto clock = foundation::Clock::current();
    const TimeValue boot = timeValue(clock->bootTime());
    // A boot time in second 0 gives uptime 0, not the time since 1970.
    if (boot.seconds == 0) return 0;
    const TimeValue now = timeValue(clock->now());
    // The microsecond part may be negative: boot 100.9 and now 105.2 give 5000 - 700 = 4300.
    return (now.seconds - boot.seconds) * 1000 + (now.microseconds - boot.microseconds) / 1000;
}
