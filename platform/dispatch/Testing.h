#pragma once
// Test-only reset of dispatch's process-wide state, between tests: drops the pending
// `after` blocks and timers (not the time-outs of threads that wait) and the blocks
// queued on the main queue (not sync blocks, whose callers wait for them). Blocks queued
// on other queues still run. Production code never calls it.

namespace dispatch {

void resetForTesting();

}  // namespace dispatch
