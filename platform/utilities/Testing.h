#pragma once
// Test-only reset of the utilities' process-wide state: the logger (VZUResetLogger), the
// environment overrides, reachability (back to reachable, no network kind set) and the
// network's request observer (none).
// Production code never calls it.

namespace utilities {

void resetForTesting();

}  // namespace utilities
