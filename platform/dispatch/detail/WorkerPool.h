#pragma once
// The threads behind the global queues. A job is taken by an idle thread, or by a new one
// while the pool holds fewer than size() threads. Beyond that size a thread is added only
// when the pool is stalled: jobs wait and none has been taken for kStallSeconds (blocks may
// block, waiting for one another, so the pool grows instead of starving them), up to a
// generous cap. A burst of short jobs thus runs on at most size() threads, which stay for
// kIdleSeconds once idle and take the next burst. Higher priorities are taken first. The pool
// itself lives for the process.
//
// Threads: submit from any thread. The stall watch is one thread of the pool's own, started
// the first time every thread is busy with jobs waiting; it is not counted among the pool's
// threads.

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/dispatch/Mutex.h"

namespace dispatch::detail {

class WorkerPool {
public:
    static constexpr int kPriorities = 4;  // 0 is the highest
    static constexpr double kStallSeconds = 0.02;
    static constexpr double kIdleSeconds = 10;

    static WorkerPool& shared();
    // The threads the pool starts without a stall: the cores, at least 4.
    static int size();
    void submit(int priority, std::function<void()> job) EXCLUDES(mutex_);
    // Test-only: the threads the pool started so far (the stall watch aside).
    uint64_t threadsStartedForTesting() const EXCLUDES(mutex_);

private:
    WorkerPool() = default;
    // Counts a thread about to start and starts it; false (uncounted) when none can be had.
    bool startThread() REQUIRES(mutex_);
    void work() EXCLUDES(mutex_);
    void watchForStalls() EXCLUDES(mutex_);
    bool isWaiting() const REQUIRES(mutex_) { return queued_ > size_t(idle_); }

    mutable Mutex mutex_;
    Condition available_;
    Condition waiting_;  // wakes the stall watch: jobs wait and every thread is busy
    std::deque<std::function<void()>> jobs_[kPriorities] GUARDED_BY(mutex_);
    size_t queued_ GUARDED_BY(mutex_) = 0;
    int threads_ GUARDED_BY(mutex_) = 0;
    // Threads waiting for a job (including those woken but not yet running).
    int idle_ GUARDED_BY(mutex_) = 0;
    uint64_t started_ GUARDED_BY(mutex_) = 0;
    uint64_t taken_ GUARDED_BY(mutex_) = 0;  // jobs taken so far: the stall watch's sign of progress
    bool watching_ GUARDED_BY(mutex_) = false;
};

}  // namespace dispatch::detail
