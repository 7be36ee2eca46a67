#pragma once
// The analytics layer's process-wide state, shared by its files (DAVAnalytics*.cpp) and
// nothing else. Never destroyed: any thread may log while the process exits.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "measurement/analytics/DAVAnalytics.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"

struct DAVAnalyticsState {
    dispatch::Mutex mutex;
    std::shared_ptr<foundation::OperationQueue> gate GUARDED_BY(mutex);  // null on an unsupported OS
    bool started GUARDED_BY(mutex) = false;                              // the once-per-process part of start-up ran
    bool appDelegateProxyCreated GUARDED_BY(mutex) = false;
    bool warnedAboutHeldOperations GUARDED_BY(mutex) = false;
    std::optional<foundation::NotificationCenter::ObserverToken> configurationObserver GUARDED_BY(mutex);

    // Held while a logged call's time is taken, its record appended to the intake log and its
    // work put through the gate, so gate order is log order is time order.
    dispatch::Mutex intakeMutex;
    // Calls held in memory alone since the last one the log took (a full disk, say).
    uint64_t heldInMemoryOnly GUARDED_BY(intakeMutex) = 0;
    // Collection off for certain, as the switch's calls so far leave the engine (in call order):
    // a call made meanwhile is not logged, since the engine drops it and a record would be taken
    // in after a later enable. Where the engine's state is not certain (a switch before start-up,
    // which persists, or not, what the engine reads later), it counts as on.
    bool collectionOff GUARDED_BY(intakeMutex) = false;
    bool switchedBeforeStart GUARDED_BY(intakeMutex) = false;

    std::atomic<bool> enabled{false};      // written on "DAVAnalyticsQueue", read anywhere
    std::atomic<bool> deactivated{false};  // written by start-up before the gate opens
    std::atomic<uint64_t> nextListenerToken{1};

    // "DAVAnalyticsQueue" only.
    DAVAnalytics::Interceptor interceptor;
    DAVAnalytics::OpenURLListener openURLListener;
    std::optional<std::map<DAVAnalytics::ListenerToken, DAVAnalytics::Listener>> listeners;  // made on first addition
};

DAVAnalyticsState& DAVAnalyticsSharedState();
// "DAVAnalyticsQueue": serial, background priority.
const std::shared_ptr<dispatch::Queue>& DAVAnalyticsSerialQueue();
