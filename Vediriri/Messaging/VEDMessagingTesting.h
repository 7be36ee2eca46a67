#pragma once
// Test-only reset of cloud messaging's process-wide state: the service addresses worked
// out once per process are forgotten, so the next use reads the environment again, and
// the facade's once-only start may run again (for the next default app's facade), and the
// shared notification proxy is given up (restoring what it replaced) for a fresh one.
// Production code never calls it.

namespace vediriri_messaging {

void resetForTesting();

namespace detail {
// The facade's part of the reset.
void forgetFacadeStart();
// The notification proxy's part: the next sharedProxy() is a new, uninstalled proxy.
void forgetSharedProxy();
}  // namespace detail

}  // namespace vediriri_messaging
