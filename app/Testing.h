#pragma once
// Test-only reset of the app's process-wide state: the push globals and the
// verification flags go back to their values at process start. Production code never
// calls it.

namespace app {

void resetForTesting();

}  // namespace app
