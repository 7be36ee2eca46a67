/*
 * Keeps one process-wide reachable flag and the callbacks to run when it changes. A mutex guards
 * the flag, the token counter and the observer map together; a change is stored and the callbacks
 * copied in one locked step, then they are called unlocked.
 */
#include "platform/utilities/DUROzozureReachability.h"

#include <map>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace utilities {
namespace {

struct State {
    dispatch::Mutex mutex;
    bool reachable GUARDED_BY(mutex) = true;
    uint64_t nextToken GUARDED_BY(mutex) = 1;
    // Ordered by token, and tokens only grow, so observers are told in the order they were added.
    std::map<uint64_t, std::function<void()>> observers GUARDED_BY(mutex);
};

State& state() {
    static State* instance = new State;  // never destroyed: observers may leave during exit
    return *instance;
}

}  // namespace

bool DUROzozureReachability::isReachable() {
    dispatch::MutexLock lock(state().mutex);
    return state().reachable;
}

void DUROzozureReachability::setReachable(bool reachable) {
    // Calling from a copy lets an observer add or remove observers without locking the mutex
    // again. One removed after the copy was made can still be called once.
    std::vector<std::function<void()>> toTell;
    {
        dispatch::MutexLock lock(state().mutex);
        if (state().reachable == reachable) return;
        state().reachable = reachable;
        for (const auto& [token, observer] : state().observers) toTell.push_back(observer);
    }
    for (const auto& observer : toTell) observer();
}

uint64_t DUROzozureReachability::addObserver(std::function<void()> observer) {
    dispatch::MutexLock lock(state().mutex);
    const uint64_t token = state().nextToken++;
    state().observers.emplace(token, std::move(observer));
    return token;
}

void DUROzozureReachability::removeObserver(uint64_t token) {
    dispatch::MutexLock lock(state().mutex);
    state().observers.erase(token);
}

void DUROzozureReachability::resetForTesting() {
    dispatch::MutexLock lock(state().mutex);
    state().reachable = true;
}

}  // namespace utilities
