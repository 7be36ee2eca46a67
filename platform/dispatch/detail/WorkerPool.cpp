#include "platform/dispatch/detail/WorkerPool.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace dispatch::detail {
namespace {

constexpr int kMaxThreads = 256;
constexpr auto kIdleLifetime = std::chrono::seconds(10);

}  // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool* instance = new WorkerPool();  // lives for the process: workers use it at exit
    return *instance;
}

void WorkerPool::submit(int priority, std::function<void()> job) {
    bool spawn = false;
    {
        MutexLock lock(mutex_);
        jobs_[priority].push_back(std::move(job));
        ++queued_;
        if (queued_ > size_t(idle_) && threads_ < kMaxThreads) {
            ++threads_;
            spawn = true;
        }
    }
    // After the unlock, so the woken worker does not block on the mutex at once.
    available_.notify_one();
    if (!spawn) return;
    try {
        std::thread([this] {
            pthread_setname_np(pthread_self(), "ved-worker");
            work();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had now: the job waits for a running thread.
        MutexLock lock(mutex_);
        --threads_;
    }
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
            lock.unlock();
            job();  // the queue code reports exceptions
            job = nullptr;
            lock.lock();
            continue;
        }
        ++idle_;
        bool woken = available_.wait_for(lock, kIdleLifetime, [this]() REQUIRES(mutex_) { return queued_ > 0; });
        --idle_;
        if (!woken) {
            --threads_;
            return;
        }
    }
}

}  // namespace dispatch::detail
