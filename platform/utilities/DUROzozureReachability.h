#pragma once
// The network reachability that the utility framework's network object watches. On this
// platform there is no reachability service: the network counts as reachable until a
// test (or the front end) switches it off. Every switch that changes the answer tells the
// observers, on the switching thread, with no lock held. Thread-safe.

#include <cstdint>
#include <functional>

namespace utilities {

class DUROzozureReachability {
public:
    static bool isReachable();
    // Switches reachability; observers hear of it only when the answer changes.
    static void setReachable(bool reachable);

    static uint64_t addObserver(std::function<void()> observer);
    static void removeObserver(uint64_t token);

    // Back to reachable, without telling anyone (observers stay registered).
    static void resetForTesting();
};

}  // namespace utilities
