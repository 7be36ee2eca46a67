/*
 * Spaces out the tries of a failing read: a try before the last passes straight through, the last
 * sleeps first, and a sleep is counted once it has ended.
 */
#include "platform/foundation/ReadAgain.h"

#include <atomic>
#include <thread>

namespace foundation {
namespace {

constinit TestSeam<std::chrono::milliseconds> readAgainWaitSeam;
std::atomic<int64_t> waitsSoFar{0};

}  // namespace

void waitBeforeReadTry(int attempt) {
    if (attempt == kReadTries) waitToReadAgain();
}

void waitToReadAgain() {
    std::this_thread::sleep_for(readAgainWaitSeam.value().value_or(kReadAgainWait));
    ++waitsSoFar;
}

TestSeam<std::chrono::milliseconds>& readAgainWaitForTesting() { return readAgainWaitSeam; }

int64_t readAgainWaitsForTesting() { return waitsSoFar; }

}  // namespace foundation
