#include "platform/utilities/DUROzozureReachability.h"

#include <map>
#include <mutex>
#include <vector>

namespace utilities {
namespace {

struct State {
    std::mutex mutex;
    bool reachable = true;
    uint64_t nextToken = 1;
    std::map<uint64_t, std::function<void()>> observers;
};

State& state() {
    static State* instance = new State;  // never destroyed: observers may leave during exit
    return *instance;
}

}  // namespace

bool DUROzozureReachability::isReachable() {
    std::lock_guard lock(state().mutex);
    return state().reachable;
}

void DUROzozureReachability::setReachable(bool reachable) {
    std::vector<std::function<void()>> toTell;
    {
        std::lock_guard lock(state().mutex);
        if (state().reachable == reachable) return;
        state().reachable = reachable;
        for (const auto& [token, observer] : state().observers) toTell.push_back(observer);
    }
    for (const auto& observer : toTell) observer();
}

uint64_t DUROzozureReachability::addObserver(std::function<void()> observer) {
    std::lock_guard lock(state().mutex);
    const uint64_t token = state().nextToken++;
    state().observers.emplace(token, std::move(observer));
    return token;
}

void DUROzozureReachability::removeObserver(uint64_t token) {
    std::lock_guard lock(state().mutex);
    state().observers.erase(token);
}

void DUROzozureReachability::resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().reachable = true;
}

}  // namespace utilities
