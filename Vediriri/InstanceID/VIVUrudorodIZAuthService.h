#pragma once
// VIVUrudorodIZAuthService: decides when the device checks in and lets one check-in run
// at a time while any number of callers wait for it.
//
// - fetchCheckinInfoWithHandler: answers at once with the record in use while it is valid;
//   otherwise joins the running check-in or starts one. A successful check-in becomes the
//   record in use and is saved; new credentials are announced with
//   "com.vazuru.vur.notif-checkin-fetched" on the main queue once saved. A save that fails
//   with new credentials empties the record in use and answers the save's error.
//   Every waiting handler is answered once, in the order it came; handlers are taken out
//   of the list under the lock and called after it, so a handler may ask again.
// - scheduleCheckin: unless the record is valid, checks in now or after the back-off
//   (2, 4, 8, 16, then 32 seconds, by the number of scheduled check-ins so far) on a
//   main run loop timer; a failed scheduled check-in schedules the next one.
// Handlers run where the check-in ends: the session's queue on failure, the main queue
// after a keychain write, the caller's thread when the record was already valid.

#include <atomic>
#include <memory>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/InstanceID/VIVUrudorodIZStore.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Timer.h"

inline constexpr const char kVIVUrudorodIZCheckinFetchedNotification[] = "com.vazuru.vur.notif-checkin-fetched";

class VIVUrudorodIZAuthService : public std::enable_shared_from_this<VIVUrudorodIZAuthService> {
public:
    // initWithStore: with a check-in service of its own.
    static std::shared_ptr<VIVUrudorodIZAuthService> initWithStore(std::shared_ptr<VIVUrudorodIZStore> store);
    // initWithCheckinService:store: loads the record in use from the store.
    static std::shared_ptr<VIVUrudorodIZAuthService> initWithCheckinService(
        std::shared_ptr<VIVUrudorodIZCheckinService> checkinService, std::shared_ptr<VIVUrudorodIZStore> store);
    ~VIVUrudorodIZAuthService();

    void fetchCheckinInfoWithHandler(VIVUrudorodIZCheckinHandler handler);
    void scheduleCheckin(bool immediately);
    bool hasValidCheckinInfo() const;
    std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences() const;
    // Removes the stored check-in; on success the record in use goes too.
    void resetCheckinWithHandler(VIVUrudorodIZErrorHandler handler);
    void stopCheckinRequest();

    bool isCheckinInProgress() const;
    int checkinRetryCount() const { return checkinRetryCount_; }
    int calculateNextCheckinRetryIntervalInSeconds() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    VIVUrudorodIZAuthService(Passkey, std::shared_ptr<VIVUrudorodIZCheckinService> checkinService,
                             std::shared_ptr<VIVUrudorodIZStore> store);

private:
    void performScheduledCheckin();
    void startCheckinTimerWithDuration(double seconds);
    void clearScheduledCheckinTimer();
    void onScheduledCheckinTimerFired(foundation::Timer& timer);
    void notifyCheckinHandlersWithCheckin(const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& checkin,
                                          const foundation::ErrorPtr& error);
    void checkinDidComplete(const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& checkin,
                            const foundation::ErrorPtr& error);
    void checkinDidSave(const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& checkin, bool matchedPrevious,
                        const foundation::ErrorPtr& error);

    const std::shared_ptr<VIVUrudorodIZStore> store_;
    const std::shared_ptr<VIVUrudorodIZCheckinService> checkinService_;

    // Taken for short sections that call nothing of this object's, so one plain mutex serves.
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences_ GUARDED_BY(mutex_);
    std::vector<VIVUrudorodIZCheckinHandler> checkinHandlers_ GUARDED_BY(mutex_);
    bool isCheckinInProgress_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<foundation::Timer> scheduledCheckinTimer_ GUARDED_BY(mutex_);
    std::atomic<int> checkinRetryCount_{0};
};
