#pragma once
// Test-only reset of the utilities' process-wide state: the logger (VZUResetLogger), the
// environment overrides and reachability (back to reachable, no network kind set).
// Production code never calls it.

namespace utilities {

void resetForTesting();

}  // namespace utilities
