#pragma once
// Test-only support of the diagnostics. Production code never calls it.

namespace diagnostics {

// A fresh start for the diagnostics' process-wide state, which depends on the app
// container that each test replaces: the heartbeat date storage and the shared logger's
// set-up are made again on next use, and the shared logger is replaced by a new one.
void resetForTesting();

}  // namespace diagnostics
