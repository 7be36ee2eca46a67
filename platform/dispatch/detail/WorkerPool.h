#pragma once
// The threads behind the global queues. A job is taken by an idle thread, or by a new
// one when every thread is busy (blocks may block, waiting for one another, so the pool
// grows instead of starving them), up to a generous cap. Higher priorities are taken
// first. Threads that stay idle for a while end; the pool itself lives for the process.

#include <deque>
#include <functional>

#include "platform/dispatch/Mutex.h"

namespace dispatch::detail {

class WorkerPool {
public:
    static constexpr int kPriorities = 4;  // 0 is the highest

    static WorkerPool& shared();
    void submit(int priority, std::function<void()> job) EXCLUDES(mutex_);

private:
    WorkerPool() = default;
    void work() EXCLUDES(mutex_);

    Mutex mutex_;
    Condition available_;
    std::deque<std::function<void()>> jobs_[kPriorities] GUARDED_BY(mutex_);
    size_t queued_ GUARDED_BY(mutex_) = 0;
    int threads_ GUARDED_BY(mutex_) = 0;
    // Threads waiting for a job (including those woken but not yet running).
    int idle_ GUARDED_BY(mutex_) = 0;
};

}  // namespace dispatch::detail
