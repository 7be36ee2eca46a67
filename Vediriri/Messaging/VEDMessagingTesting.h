#pragma once
// Test-only reset of cloud messaging's process-wide state: the service addresses worked
// out once per process are forgotten, so the next use reads the environment again.
// Production code never calls it.

namespace vediriri_messaging {

void resetForTesting();

}  // namespace vediriri_messaging
