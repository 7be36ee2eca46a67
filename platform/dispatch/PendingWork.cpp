/*
 * Keeps one process-wide count of work in flight, plus two thread-local flags that let a blocking
 * thread give its share back. beginWork() and endWork() move the count; the endWork() that reaches
 * zero wakes waitUntilQuiescent() and then calls the observers. CountedBlockScope sets the mark
 * without which lendCurrentBlock() refuses to lend.
 */
#include "platform/dispatch/PendingWork.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace dispatch {
namespace {

struct Tracker {
    Mutex mutex;
    Condition quiescent;
    size_t count GUARDED_BY(mutex) = 0;
    std::vector<std::function<void()>> observers GUARDED_BY(mutex);
};

Tracker& tracker() {
    static Tracker* instance = new Tracker();  // lives for the process: worker threads use it at exit
    return *instance;
}

// The calling thread runs a counted block / has lent it while blocked in a wait.
thread_local bool runningCounted = false;
thread_local bool lent = false;

}  // namespace

size_t pendingWorkCount() {
    auto& state = tracker();
    MutexLock lock(state.mutex);
    return state.count;
}

void addQuiescenceObserver(std::function<void()> observer) {
    auto& state = tracker();
    MutexLock lock(state.mutex);
    state.observers.push_back(std::move(observer));
}

bool waitUntilQuiescent(double seconds) {
    auto& state = tracker();
    MutexLock lock(state.mutex);
    return state.quiescent.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&]() REQUIRES(state.mutex) { return state.count == 0; });
}

Activity::Activity() : active_(true) { detail::beginWork(); }

Activity& Activity::operator=(Activity&& other) noexcept {
    // A self-move must skip this, or end() would give up the count the object should keep.
    if (this != &other) {
        end();
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

void Activity::end() {
    if (std::exchange(active_, false)) detail::endWork();
}

namespace detail {

void beginWork() {
    auto& state = tracker();
    MutexLock lock(state.mutex);
    ++state.count;
}

void endWork() {
    auto& state = tracker();
    std::vector<std::function<void()>> observers;
    {
        MutexLock lock(state.mutex);
        if (state.count == 0) {
            std::fputs("dispatch: pending work count would drop below zero\n", stderr);
            std::abort();
        }
        if (--state.count != 0) return;
        state.quiescent.notify_all();
        // Copied so the observers run unlocked: one that calls pendingWorkCount() would otherwise
        // deadlock on the mutex, which is not recursive.
        observers = state.observers;
    }
    for (auto& observer : observers) observer();
}

CountedBlockScope::CountedBlockScope(bool counted) : previous_(runningCounted), counted_(counted) {
    if (counted_) runningCounted = true;
}

CountedBlockScope::~CountedBlockScope() {
    // Restoring the old value, not false, lets counted scopes nest: the outer block stays marked
    // after an inner one ends.
    if (counted_) runningCounted = previous_;
}

bool lendCurrentBlock() {
    // Refuses a second loan before endLoan(), which would take one block off the count twice.
    if (!runningCounted || lent) return false;
    lent = true;
    endWork();
    return true;
}

void endLoan() { lent = false; }

}  // namespace detail
}  // namespace dispatch
