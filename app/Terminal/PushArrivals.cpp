#include "app/Terminal/PushArrivals.h"

#include <chrono>

namespace terminal {

void PushArrivals::arrived() {
    {
        std::lock_guard lock(mutex_);
        ++arrived_;
    }
    changed_.notify_all();
}

bool PushArrivals::take(double seconds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return arrived_ > taken_; })) {
        return false;
    }
    ++taken_;
    return true;
}

}  // namespace terminal
