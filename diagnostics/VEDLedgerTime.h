#pragma once
// The logger's two time stamps, both in milliseconds and read from the installed clock
// (foundation::Clock), so tests control them:
//
// - CurrentTimeMillis:   wall-clock milliseconds since 1970, truncated toward zero.
// - CurrentUptimeMillis: milliseconds since the machine booted, computed as the
//   difference of two seconds-and-microseconds time values (now and boot time):
//   (now s - boot s) * 1000 + (now us - boot us) / 1000, the division truncating
//   toward zero; 0 when the boot time is unknown (0 seconds).

#include <cstdint>

int64_t CurrentTimeMillis();
int64_t CurrentUptimeMillis();
