#include "platform/foundation/ReadAgain.h"

#include <thread>

namespace foundation {
namespace {

constinit TestSeam<std::chrono::milliseconds> readAgainWaitSeam;

}  // namespace

void waitBeforeReadTry(int attempt) {
    if (attempt == kReadTries) std::this_thread::sleep_for(readAgainWaitSeam.value().value_or(kReadAgainWait));
}

TestSeam<std::chrono::milliseconds>& readAgainWaitForTesting() { return readAgainWaitSeam; }

}  // namespace foundation
