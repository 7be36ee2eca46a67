/*
 * Turns changes of the network status into delegate calls on the main queue. start() enters a
 * checker in a process-wide registry; a change of the platform's answer or of the set kind walks
 * that registry, and each checker found there queues a block that compares the current status with
 * the one last reported. Where both locks are needed, the checker's own mutex_ is taken before the
 * registry's; the opposite order elsewhere could deadlock.
 */
#include "platform/utilities/VZUReachabilityChecker.h"
#include "platform/dispatch/Mutex.h"

#include <map>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/utilities/DUROzozureReachability.h"

namespace utilities {
namespace {

// The process-wide network kind and the started checkers, told of every change.
struct ReachabilityCheckers {
    dispatch::Mutex mutex;
    std::optional<VZUReachabilityStatus> networkStatus GUARDED_BY(mutex);
    uint64_t nextToken GUARDED_BY(mutex) = 1;
    std::map<uint64_t, std::weak_ptr<VZUReachabilityChecker>> started GUARDED_BY(mutex);
    bool watchingPlatform GUARDED_BY(mutex) = false;
};

ReachabilityCheckers& checkers() {
    static ReachabilityCheckers* instance = new ReachabilityCheckers;  // never destroyed: read while exiting
    return *instance;
}

void tellStartedCheckers(const std::function<void(VZUReachabilityChecker&)>& tell) {
    // Declared outside the locked block on purpose: if one of these pointers turns out to be the
    // last owner, the checker's destructor calls stop(), which takes the registry mutex itself.
    std::vector<std::shared_ptr<VZUReachabilityChecker>> toTell;
    {
        dispatch::MutexLock lock(checkers().mutex);
        for (const auto& [token, weak] : checkers().started) {
            if (auto checker = weak.lock()) toTell.push_back(std::move(checker));
        }
    }
    for (const auto& checker : toTell) tell(*checker);
}

}  // namespace

// Declared here so the file-local fan-out can reach the private member.
struct VZUReachabilityCheckerAccess {
    static void statusMayHaveChanged(VZUReachabilityChecker& checker) { checker.statusMayHaveChanged(); }
};

VZUReachabilityChecker::VZUReachabilityChecker(std::weak_ptr<VZUReachabilityDelegate> delegate, std::string host)
    : delegate_(std::move(delegate)), host_(std::move(host)) {}

VZUReachabilityChecker::~VZUReachabilityChecker() { stop(); }

bool VZUReachabilityChecker::start() {
    const VZUReachabilityStatus status = reachabilityStatus();
    bool watchPlatform = false;
    {
        dispatch::MutexLock lock(checkers().mutex);
        watchPlatform = !checkers().watchingPlatform;
        // Set in the same locked step as the test, so of two threads starting at once just one
        // adds the observer. The adding itself happens after the lock is released.
        checkers().watchingPlatform = true;
    }
    if (watchPlatform) {
        // One platform observer for the process, never removed, fans out to the started checkers.
        DUROzozureReachability::addObserver(
            [] { tellStartedCheckers(VZUReachabilityCheckerAccess::statusMayHaveChanged); });
    }
    dispatch::MutexLock lock(mutex_);
    // A second start() keeps the token and the last reported status of the first.
    if (observerToken_) return true;
    lastReported_ = status;
    dispatch::MutexLock registry(checkers().mutex);
    observerToken_ = checkers().nextToken++;
    checkers().started.emplace(*observerToken_, weak_from_this());
    return true;
}

void VZUReachabilityChecker::stop() {
    dispatch::MutexLock lock(mutex_);
    // Makes repeated calls harmless, such as the destructor's after an explicit stop().
    if (!observerToken_) return;
    dispatch::MutexLock registry(checkers().mutex);
    checkers().started.erase(*observerToken_);
    observerToken_.reset();
}

VZUReachabilityStatus VZUReachabilityChecker::reachabilityStatus() const {
    {
        dispatch::MutexLock lock(checkers().mutex);
        if (checkers().networkStatus) return *checkers().networkStatus;
    }
    return DUROzozureReachability::isReachable() ? kVZUReachabilityViaWifi : kVZUReachabilityNotReachable;
}

void VZUReachabilityChecker::setNetworkStatus(std::optional<VZUReachabilityStatus> status) {
    {
        dispatch::MutexLock lock(checkers().mutex);
        checkers().networkStatus = status;
    }
    tellStartedCheckers(VZUReachabilityCheckerAccess::statusMayHaveChanged);
}

void VZUReachabilityChecker::resetForTesting() {
    dispatch::MutexLock lock(checkers().mutex);
    // Started checkers stay registered and keep their lastReported_.
    checkers().networkStatus.reset();
}

void VZUReachabilityChecker::statusMayHaveChanged() {
    // Held weakly, so that a queued block does not keep the checker alive.
    std::weak_ptr<VZUReachabilityChecker> weak = weak_from_this();
    dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        const VZUReachabilityStatus status = self->reachabilityStatus();
        {
            dispatch::MutexLock lock(self->mutex_);
            // The status is read when the block runs, not when it was queued. If it goes from 2 to
            // 1 to 3 before that, the first block reports 3 and the second finds 3 already
            // reported. A checker stopped in the meantime has no token and reports nothing.
            if (!self->observerToken_ || status == self->lastReported_) return;
            self->lastReported_ = status;
        }
        // Called after mutex_ is released, so the delegate may call start() or stop() on the
        // checker.
        if (auto delegate = self->delegate_.lock()) delegate->reachabilityStatusChanged(*self, status);
    });
}

}  // namespace utilities
