#pragma once
// The threads behind the global queues. A job is taken by an idle thread, or by a new
// one when every thread is busy (blocks may block, waiting for one another, so the pool
// grows instead of starving them), up to a generous cap. Higher priorities are taken
// first. Threads that stay idle for a while end; the pool itself lives for the process.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace dispatch::detail {

class WorkerPool {
public:
    static constexpr int kPriorities = 4;  // 0 is the highest

    static WorkerPool& shared();
    void submit(int priority, std::function<void()> job);

private:
    WorkerPool() = default;
    void work();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> jobs_[kPriorities];
    size_t queued_ = 0;
    int threads_ = 0;
    int idle_ = 0;  // threads waiting for a job (including those woken but not yet running)
};

}  // namespace dispatch::detail
