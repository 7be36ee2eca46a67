#pragma once
// Test-only reset of cloud messaging's process-wide state: the service addresses worked
// out once per process are forgotten, so the next use reads the environment again, and
// the facade's once-only start may run again (for the next default app's facade).
// Production code never calls it.

namespace vediriri_messaging {

void resetForTesting();

namespace detail {
// The facade's part of the reset.
void forgetFacadeStart();
}  // namespace detail

}  // namespace vediriri_messaging
