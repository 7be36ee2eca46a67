/*
 * Runs submitted jobs on detached threads that share one mutex, the job lists and the counters.
 * submit() queues a job, then starts a thread, starts the stall watch or wakes it, depending on
 * how many threads exist. Workers take jobs until they have been idle too long, while the watch
 * adds a thread whenever a stall period passes without a job being taken. The lock is released
 * around each job, so jobs may submit more.
 */
#include "platform/dispatch/detail/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace dispatch::detail {
namespace {

constexpr int kMaxThreads = 256;

template <class Body>
bool startNamed(const char* name, Body body) {
    try {
        std::thread([name, body = std::move(body)]() mutable {
            pthread_setname_np(pthread_self(), name);
            body();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool* instance = new WorkerPool();  // lives for the process: workers use it at exit
    return *instance;
}

int WorkerPool::size() {
    static const int cores = std::max(4, int(std::thread::hardware_concurrency()));
    return cores;
}

void WorkerPool::submit(int priority, std::function<void()> job) {
    {
        MutexLock lock(mutex_);
        jobs_[priority].push_back(std::move(job));
        ++queued_;
        if (isWaiting()) {
            if (threads_ < size()) {
                (void)startThread();  // none to be had now: the job waits for a running thread
            } else if (!std::exchange(watching_, true)) {
                // If the watch cannot be started, the flag is cleared so that a later submission
                // tries again.
                if (!startNamed("ved-pool-watch", [this] { watchForStalls(); })) watching_ = false;
            } else {
                waiting_.notify_one();
            }
        }
    }
    available_.notify_one();
}

bool WorkerPool::startThread() {
    // Counted before the start and taken back on failure; the caller's lock keeps others from
    // seeing the count in between.
    ++threads_;
    if (!startNamed("ved-worker", [this] { work(); })) {
        --threads_;
        return false;
    }
    ++started_;
    return true;
}

uint64_t WorkerPool::threadsStartedForTesting() const {
    MutexLock lock(mutex_);
    return started_;
}

void WorkerPool::work() {
    MutexLock lock(mutex_);
    for (;;) {
        if (queued_ > 0) {
            std::function<void()> job;
            for (auto& jobs : jobs_) {
                if (jobs.empty()) continue;
                job = std::move(jobs.front());
                jobs.pop_front();
                break;
            }
            --queued_;
            ++taken_;
            lock.unlock();
            job();  // the queue code reports exceptions
            // Destroys the job's captures while the mutex is free: a destructor that submits work
            // would otherwise lock it twice.
            job = nullptr;
            lock.lock();
            continue;
        }
        ++idle_;
        const auto lifetime = std::chrono::duration<double>(kIdleSeconds);
        bool woken = available_.wait_for(lock, lifetime, [this]() REQUIRES(mutex_) { return queued_ > 0; });
        --idle_;
        // False means the time ran out with nothing queued, checked under the lock, so a leaving
        // thread strands no job.
        if (!woken) {
            --threads_;
            return;
        }
    }
}

void WorkerPool::watchForStalls() {
    const auto stall = std::chrono::duration<double>(kStallSeconds);
    MutexLock lock(mutex_);
    for (;;) {
        waiting_.wait(lock, [this]() REQUIRES(mutex_) { return isWaiting(); });
        const uint64_t takenBefore = taken_;
        // Only the time-out ends this wait: then it asks whether anything moved meanwhile.
        (void)waiting_.wait_for(lock, stall, [] { return false; });
        // With 40 jobs taken before the wait and still 40 after, one thread is added; at 41 none
        // is.
        if (isWaiting() && taken_ == takenBefore && threads_ < kMaxThreads) (void)startThread();
    }
}

}  // namespace dispatch::detail
