// The engine's side of the first open (DAVFirstOpen.h): the hour rounding of its time and
// whether the app runs its original version.

#include <limits>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVParseVersion.h"

namespace {

constexpr int64_t kMillisecondsPerHour = 3600000;

}  // namespace

int64_t DAVMeasurement::timestampMillisRoundedUpToNextHour(int64_t milliseconds) {
    int64_t rounded = 0;
    // Near the 64-bit maximum the next hour cannot be told: the maximum stands for it.
    if (__builtin_add_overflow(milliseconds - milliseconds % kMillisecondsPerHour, kMillisecondsPerHour, &rounded)) {
        return std::numeric_limits<int64_t>::max();
    }
    return rounded;
}

bool DAVMeasurement::isVersionSameAsOriginalVersion() { return DAVParseVersion(); }

void DAVMeasurement::reportFirstOpenOnWorkerQueue() { firstOpen_.report(); }
