/*
 * Coordinates check-ins around one record, one list of waiting handlers and one in-progress flag,
 * all guarded by mutex_. A fetch queues its handler, then answers from a valid record, joins the
 * running check-in or starts one. A successful result passes through checkinDidComplete, the store
 * and checkinDidSave, which answers the list. Scheduled check-ins use the same fetch, with a
 * handler that counts the attempt and books another after a failure. Handlers, and the store and
 * service calls that take callbacks, run with mutex_ released, since they can lead back into code
 * that locks it.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZAuthService.h"

#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using foundation::ErrorPtr;
using Preferences = std::shared_ptr<VIVUrudorodIZCheckinPreferences>;

namespace {

constexpr int kMaximumRetryExponent = 10;
constexpr int kMaximumRetryIntervalSeconds = 32;
// Half a second of leeway lets the system group the timer with other wake-ups.
constexpr double kTimerTolerance = 0.5;

// A null on either side never matches, so a first check-in counts as new credentials.
bool sameCheckinCredentials(const Preferences& current, const Preferences& checkin) {
    return current && checkin && current->deviceID() == checkin->deviceID() &&
           current->secretToken() == checkin->secretToken();
}

}  // namespace

std::shared_ptr<VIVUrudorodIZAuthService> VIVUrudorodIZAuthService::initWithStore(
    std::shared_ptr<VIVUrudorodIZStore> store) {
    return initWithCheckinService(std::make_shared<VIVUrudorodIZCheckinService>(), std::move(store));
}

std::shared_ptr<VIVUrudorodIZAuthService> VIVUrudorodIZAuthService::initWithCheckinService(
    std::shared_ptr<VIVUrudorodIZCheckinService> checkinService, std::shared_ptr<VIVUrudorodIZStore> store) {
    // The object must be owned by a shared_ptr, because shared_from_this and weak_from_this are
    // used throughout.
    return std::make_shared<VIVUrudorodIZAuthService>(Passkey(), std::move(checkinService), std::move(store));
}

VIVUrudorodIZAuthService::VIVUrudorodIZAuthService(Passkey, std::shared_ptr<VIVUrudorodIZCheckinService> checkinService,
                                                   std::shared_ptr<VIVUrudorodIZStore> store)
    : store_(std::move(store)), checkinService_(std::move(checkinService)) {
    // Reads through store_ because the parameter has already been moved from. No lock is needed
    // while no other thread can know the object.
    checkinPreferences_ = store_->cachedCheckinPreferences();
}

VIVUrudorodIZAuthService::~VIVUrudorodIZAuthService() { clearScheduledCheckinTimer(); }

// The caller shares the record and gets no copy, so a later reset() in checkinDidSave shows
// through this pointer.
Preferences VIVUrudorodIZAuthService::checkinPreferences() const {
    dispatch::MutexLock lock(mutex_);
    return checkinPreferences_;
}

bool VIVUrudorodIZAuthService::hasValidCheckinInfo() const {
    auto checkin = checkinPreferences();
    return checkin && checkin->hasValidCheckinInfo();
}

bool VIVUrudorodIZAuthService::isCheckinInProgress() const {
    dispatch::MutexLock lock(mutex_);
    return isCheckinInProgress_;
}

// ---- Fetching ----

void VIVUrudorodIZAuthService::fetchCheckinInfoWithHandler(VIVUrudorodIZCheckinHandler handler) {
    Preferences existing;
    bool startCheckin = false;
    {
        // One decision under the lock, so two callers never start two check-ins.
        dispatch::MutexLock lock(mutex_);
        // Queued before the decision, so that each of the three outcomes answers this handler
        // through the same list.
        checkinHandlers_.push_back(std::move(handler));
        if (isCheckinInProgress_) {
            VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeAuthService004,
                                                      "Checkin is in progress\n");
            return;
        }
        existing = checkinPreferences_;
        startCheckin = !existing || !existing->hasValidCheckinInfo();
        isCheckinInProgress_ = startCheckin;
    }
    if (!startCheckin) {
        notifyCheckinHandlersWithCheckin(existing, nullptr);
        return;
    }
    // The strong reference keeps the service alive until the check-in has answered.
    auto self = shared_from_this();
    checkinService_->checkinWithExistingCheckin(
        existing, [self](Preferences checkin, ErrorPtr error) { self->checkinDidComplete(checkin, error); });
}

void VIVUrudorodIZAuthService::checkinDidComplete(const Preferences& checkin, const ErrorPtr& error) {
    if (error) {
        {
            // The flag must drop before the handlers run: one that fetches again would otherwise
            // join a check-in that has already ended. The record in use is left as it was.
            dispatch::MutexLock lock(mutex_);
            isCheckinInProgress_ = false;
        }
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeAuthService003,
                                                  "Failed to checkin device %@", error);
        notifyCheckinHandlersWithCheckin(nullptr, error);
        return;
    }
    VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeAuthService004,
                                              "Successfully got checkin credentials");
    bool matchedPrevious = false;
    {
        // The new record is in use as the check-in stops being in progress, so no caller
        // in between starts another check-in over the old one.
        dispatch::MutexLock lock(mutex_);
        isCheckinInProgress_ = false;
        // Must come before the assignment below, or the new record would be compared with itself.
        matchedPrevious = sameCheckinCredentials(checkinPreferences_, checkin);
        checkin->setHasPreCachedAuthCredentials(matchedPrevious);
        checkinPreferences_ = checkin;
    }
    auto self = shared_from_this();
    // matchedPrevious travels with the callback because the old record is already replaced and
    // cannot be compared again.
    store_->saveCheckinPreferences(checkin, [self, checkin, matchedPrevious](ErrorPtr saveError) {
        self->checkinDidSave(checkin, matchedPrevious, saveError);
    });
}

void VIVUrudorodIZAuthService::checkinDidSave(const Preferences& checkin, bool matchedPrevious, const ErrorPtr& error) {
    // A failed save still counts as success when the credentials were already in use before this
    // check-in.
    if (!error || matchedPrevious) {
        notifyCheckinHandlersWithCheckin(checkin, nullptr);
        if (!matchedPrevious) {
            // Posting through the main queue puts the notification after the handlers, even when
            // this runs on the main queue.
            dispatch::Queue::main()->async(
                [] { foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZCheckinFetchedNotification); });
        }
        return;
    }
    VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeService004,
                                              "Unable to save checkin info, resetting checkin preferences in memory.");
    // This is the object checkinDidComplete put in use, so emptying it empties the record in use
    // without another assignment.
    checkin->reset();
    notifyCheckinHandlersWithCheckin(nullptr, error);
}

void VIVUrudorodIZAuthService::notifyCheckinHandlersWithCheckin(const Preferences& checkin, const ErrorPtr& error) {
    std::vector<VIVUrudorodIZCheckinHandler> handlers;
    {
        dispatch::MutexLock lock(mutex_);
        // The swap leaves an empty list, so no handler is answered twice and one added during the
        // loop waits for a later round.
        handlers.swap(checkinHandlers_);
    }
    for (const auto& handler : handlers) {
        if (handler) handler(checkin, error);
    }
}

// ---- Scheduling ----

void VIVUrudorodIZAuthService::scheduleCheckin(bool immediately) {
    if (hasValidCheckinInfo()) return;
    if (!immediately) {
        dispatch::MutexLock lock(mutex_);
        // A pending timer holds back only a delayed request; an immediate one goes ahead, and
        // performScheduledCheckin drops the timer.
        if (scheduledCheckinTimer_ && scheduledCheckinTimer_->isValid()) {
            VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeAuthService000,
                                                      "Checkin sync already scheduled. Will not schedule.");
            return;
        }
    }
    if (immediately) {
        performScheduledCheckin();
    } else {
        startCheckinTimerWithDuration(calculateNextCheckinRetryIntervalInSeconds());
    }
}

void VIVUrudorodIZAuthService::startCheckinTimerWithDuration(double seconds) {
    // An earlier timer left on the run loop would fire in addition to the new one.
    clearScheduledCheckinTimer();
    // The service holds the timer, so a strong reference in its block would form a cycle.
    std::weak_ptr<VIVUrudorodIZAuthService> weakSelf = weak_from_this();
    auto timer = foundation::Timer::timerWithTimeInterval(seconds, false, [weakSelf](foundation::Timer& fired) {
        if (auto self = weakSelf.lock()) self->onScheduledCheckinTimerFired(fired);
    });
    timer->setTolerance(kTimerTolerance);
    {
        dispatch::MutexLock lock(mutex_);
        scheduledCheckinTimer_ = timer;
    }
    foundation::RunLoop::main().addTimer(timer);
}

void VIVUrudorodIZAuthService::clearScheduledCheckinTimer() {
    std::shared_ptr<foundation::Timer> timer;
    {
        dispatch::MutexLock lock(mutex_);
        // Moving the pointer out empties the member under the lock and lets invalidate() run
        // outside it.
        timer = std::move(scheduledCheckinTimer_);
    }
    if (timer) timer->invalidate();
}

void VIVUrudorodIZAuthService::onScheduledCheckinTimerFired(foundation::Timer&) {
    dispatch::Queue::main()->assertCurrent();  // the timer is on the main run loop
    performScheduledCheckin();
}

void VIVUrudorodIZAuthService::performScheduledCheckin() {
    clearScheduledCheckinTimer();
    if (hasValidCheckinInfo()) return;
    std::weak_ptr<VIVUrudorodIZAuthService> weakSelf = weak_from_this();
    fetchCheckinInfoWithHandler([weakSelf](Preferences, ErrorPtr error) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Counts successes and failures alike, and before the next booking: after a first failed
        // attempt the count is 1 and the delay 2 seconds.
        ++self->checkinRetryCount_;
        if (error) {
            VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeAuthService001,
                                                      "Checkin error %@.", error);
            // Rescheduling on the main queue moves it out of the loop that is still calling
            // handlers.
            dispatch::Queue::main()->async([weakSelf] {
                if (auto self = weakSelf.lock()) self->scheduleCheckin(false);
            });
        } else {
            VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeAuthService002,
                                                      "Checkin success.");
        }
    });
}

// Count 0 gives 1 second, 3 gives 8 and 4 gives 16. At 5 the shift gives 32, which is no longer
// below the maximum, so the last line returns 32. The exponent test comes first so that a large
// count, such as 40, never reaches the shift, which would overflow an int.
int VIVUrudorodIZAuthService::calculateNextCheckinRetryIntervalInSeconds() const {
    int count = checkinRetryCount_;
    if (count < kMaximumRetryExponent && (1 << count) < kMaximumRetryIntervalSeconds) return 1 << count;
    return kMaximumRetryIntervalSeconds;
}

// ---- Reset and stop ----

void VIVUrudorodIZAuthService::resetCheckinWithHandler(VIVUrudorodIZErrorHandler handler) {
    auto self = shared_from_this();
    store_->removeCheckinPreferencesWithHandler([self, handler = std::move(handler)](ErrorPtr error) {
        // After a failed removal the record in use stays. The lock ends with this block, so the
        // handler may call back into the service.
        if (!error) {
            dispatch::MutexLock lock(self->mutex_);
            self->checkinPreferences_ = nullptr;
        }
        if (handler) handler(error);
    });
}

// Changes no state here: the in-progress flag and the waiting handlers are settled only when the
// check-in's completion arrives, and a scheduled timer stays.
void VIVUrudorodIZAuthService::stopCheckinRequest() { checkinService_->stopFetching(); }
