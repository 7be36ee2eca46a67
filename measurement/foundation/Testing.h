#pragma once
// Test-only reset of the measurement foundation's process-wide state: the user defaults'
// back-end choice and shared instance, the shared persisted state and the shared monitor
// (each made afresh on next use). Registered with foundation::ResetRegistry. Production
// code never calls it.

namespace measurement_foundation {

void resetForTesting();

}  // namespace measurement_foundation
