#include "platform/dispatch/Testing.h"

#include <deque>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Scheduler.h"

namespace dispatch {

void resetForTesting() {
    Scheduler::shared().resetForTesting();
    Queue& queue = *Queue::main();
    std::deque<Queue::Item> discarded;  // destroyed after the lock
    MutexLock lock(queue.mutex_);
    // Only the callers' asynchronous blocks go: a sync block has a thread waiting for it,
    // and the drains of queues that target the main queue must still run.
    auto dropped = [](const Queue::Item& item) { return item.userBlock && !item.isSync; };
    std::deque<Queue::Item> kept;
    for (auto& item : queue.items_) (dropped(item) ? discarded : kept).push_back(std::move(item));
    queue.items_ = std::move(kept);
}

}  // namespace dispatch
