#pragma once
// Test-only support of the diagnostics. Production code never calls it.

#include <optional>

#include "platform/foundation/URL.h"

namespace diagnostics {

// A fresh start for the diagnostics' process-wide state, which depends on the app
// container that each test replaces: the heartbeat date storage and the shared logger's
// set-up are made again on next use, and the shared logger is replaced by a new one.
void resetForTesting();

// The log-collection endpoint that loggers and the diagnostics use from now on (nullopt:
// the built-in one); tests and the test host point it at a loopback fake.
void setLogServerURLForTesting(std::optional<foundation::URL> url);

}  // namespace diagnostics
