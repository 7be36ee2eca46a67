#pragma once
// Test-only reset of foundation's (and dispatch's) process-wide state, registered with
// the ResetRegistry, which runs it before every other module's: the main run loop lets
// the test's work end and drops what is left for the main thread (RunLoop), the main
// thread's notification queue is emptied, and user defaults, process information, bundle
// registrations, locale and time zone go back to their defaults (the files stay), and
// socket stream pairs are made again (no pair provider). Production code never calls it.

namespace foundation {

void resetForTesting();

}  // namespace foundation
