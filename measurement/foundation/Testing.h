#pragma once
// Test-only reset of the measurement foundation's process-wide state: the user defaults'
// back-end choice and shared instance, the shared persisted state, the shared monitor,
// identifiers and advertising-identifier wrapper (each made afresh on next use) and the
// environment facts read once. Registered with foundation::ResetRegistry. Production
// code never calls it.

namespace measurement_foundation {

void resetForTesting();

}  // namespace measurement_foundation
