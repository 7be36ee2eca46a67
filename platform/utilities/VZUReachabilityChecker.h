#pragma once
// VZUReachabilityChecker: the utility framework's reachability watch for one host.
//
// Status: 2 (reachable by Wi-Fi) while the platform counts the network as reachable
// (DUROzozureReachability), 1 (not reachable) otherwise. The kind of network can also be
// set process-wide to any of the four statuses (setNetworkStatus; a person at the front
// end or a test), which then wins over the platform's answer until it is cleared.
//
// While started, every change of the status reaches the delegate as
// reachabilityStatusChanged(checker, status), on the main queue, asynchronously, once per
// change (a switch there and back before the main queue runs reports nothing). The host
// is kept but not looked up: this platform has one network for every host.
//
// Threads: start, stop and reachabilityStatus from any thread; the delegate is held
// weakly and called on the main queue only. Make checkers with std::make_shared.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"

namespace utilities {

enum VZUReachabilityStatus : int64_t {
    kVZUReachabilityUnknown = 0,
    kVZUReachabilityNotReachable = 1,
    kVZUReachabilityViaWifi = 2,
    kVZUReachabilityViaCellular = 3,
};

class VZUReachabilityChecker;

class VZUReachabilityDelegate {
public:
    virtual ~VZUReachabilityDelegate() = default;
    virtual void reachabilityStatusChanged(VZUReachabilityChecker& reachability, VZUReachabilityStatus status) = 0;
};

class VZUReachabilityChecker : public std::enable_shared_from_this<VZUReachabilityChecker> {
public:
    VZUReachabilityChecker(std::weak_ptr<VZUReachabilityDelegate> delegate, std::string host);
    ~VZUReachabilityChecker();
    VZUReachabilityChecker(const VZUReachabilityChecker&) = delete;
    VZUReachabilityChecker& operator=(const VZUReachabilityChecker&) = delete;

    // Starts watching; true (also when already started).
    bool start();
    void stop();
    VZUReachabilityStatus reachabilityStatus() const;
    const std::string& host() const { return host_; }

    // The network's kind for every checker (nullopt: the platform's answer decides).
    // Started checkers hear of the change. The utilities' reset clears it.
    static void setNetworkStatus(std::optional<VZUReachabilityStatus> status);
    // Clears the network kind without telling anyone (part of the utilities' reset).
    static void resetForTesting();

private:
    friend struct VZUReachabilityCheckerAccess;
    void statusMayHaveChanged();

    const std::weak_ptr<VZUReachabilityDelegate> delegate_;
    const std::string host_;
    mutable dispatch::Mutex mutex_;
    std::optional<uint64_t> observerToken_ GUARDED_BY(mutex_);
    VZUReachabilityStatus lastReported_ GUARDED_BY(mutex_) = kVZUReachabilityUnknown;
};

}  // namespace utilities
