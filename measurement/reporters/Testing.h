#pragma once
// Test-only reset of the automatic reporters' process-wide state: the search-ad client,
// looked up afresh on next use, the screen-view and ad-exposure reporters, made afresh on
// next use, an empty product cache, the original-version answer not worked out yet, the
// purchase-date store made afresh on next use. Registered with foundation::ResetRegistry.
// Production code never calls it.

namespace measurement_reporters {

void resetForTesting();

// The parts of the reset, each beside the state it clears.
void resetSearchAdClientForTesting();
void resetScreenViewReporterForTesting();
void resetAdExposureReporterForTesting();

}  // namespace measurement_reporters
