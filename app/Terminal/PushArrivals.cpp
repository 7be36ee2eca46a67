/*
 * Counts pushes in arrived_ and claims in taken_; take() waits until the first exceeds the second.
 */
#include "app/Terminal/PushArrivals.h"

#include <chrono>

namespace terminal {

void PushArrivals::arrived() {
    {
        dispatch::MutexLock lock(mutex_);
        ++arrived_;
    }
    changed_.notify_all();
}

bool PushArrivals::take(double seconds) {
    dispatch::MutexLock lock(mutex_);
    // With arrived_ 2 and taken_ 1 it returns without waiting.
    if (!changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this]() REQUIRES(mutex_) { return arrived_ > taken_; })) {
        return false;
    }
    ++taken_;
    return true;
}

}  // namespace terminal
