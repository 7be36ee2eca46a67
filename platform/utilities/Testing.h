#pragma once
// Test-only reset of the utilities' process-wide state: the logger (VZUResetLogger) and
// the environment overrides. Production code never calls it.

namespace utilities {

void resetForTesting();

}  // namespace utilities
