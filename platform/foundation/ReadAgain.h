#pragma once
// How the process reads again a read that failed, before the failure counts: a disk's error of the
// moment (EIO once, then the same bytes read fine) says nothing of what it holds. A read, or a whole
// opening of a store, is tried kReadTries times: the second at once, the last after kReadAgainWait,
// time for a device's error of the moment to pass. Only an answer that stays the same through them
// is a verdict on the file.
//
// Threads: any; the wait blocks the calling thread, which is paid only where a read failed.

#include <chrono>
#include <cstdint>

#include "platform/foundation/ScopedOverride.h"

namespace foundation {

inline constexpr int kReadTries = 3;
inline constexpr std::chrono::milliseconds kReadAgainWait{100};

// Before try `attempt` (1 is the first): waits kReadAgainWait before the last one, and returns at
// once before the others.
void waitBeforeReadTry(int attempt);
// Waits kReadAgainWait (or the installed wait) at once: before a read that failed is read again
// once the rest of its file was read.
void waitToReadAgain();

// Installed: the wait before the last try, in place of kReadAgainWait. A test program installs 0 for
// its whole life (a test waits for progress, never for time), and so does a fuzz target, which meets
// failing reads by the thousand. Not cleared by the registry's resets, which run between the tests
// of a program that installed it.
TestSeam<std::chrono::milliseconds>& readAgainWaitForTesting();
// How many of these waits the process has waited, an installed wait of 0 included: the clock a
// test's outage of the disk runs on where no time passes (testing/FaultySqliteVfs.h).
int64_t readAgainWaitsForTesting();

}  // namespace foundation
