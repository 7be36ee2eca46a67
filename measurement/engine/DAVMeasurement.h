#pragma once
// DAVMeasurement: the measurement engine, one per process. It owns the worker queue
// (DAVScheduler) on which all its state lives, the upload alarm ("Measurement timer"), the
// network object and the persisted state, and, once its one-time set-up has run on the
// worker queue, the identity, the database, the audience evaluator and the session reporter
// (DAVEngineParts.h, which its jobs share), the remote configuration and the search-ad
// reporter (the audience evaluator and the search-ad reporter when their libraries have
// registered factories).
//
// Its jobs are collaborators that own their state, each made with what it needs and run on
// the worker queue: the bundler (DAVBundler.h), the uploader (DAVUploader.h), the
// configuration fetch (DAVConfigFetch.h), the event intake (DAVEventIntake.h, with its way in
// on the worker queue, DAVIntakeFront.h), the wipe-out (DAVWipeout.h), the first open
// (DAVFirstOpen.h) and the background task (DAVBackgroundTask.h, any thread). Other modules
// call the operations below (at most 30 public member functions, one for each kind of call:
// logEvent takes the events of one call, however many, and skipIntakeRecord says why a record
// brings none); the steps behind them are private, and a job reaches no other job through the
// engine: the uploader drives the bundler and the configuration fetch itself.
// What stays the engine's own is the enable switch, the one-time set-up (its once-token, the
// search-ad reporter it made), sessions and user properties, and the application observers
// it registered.
//
// Class side:
// - initializeSharedInstanceWithAppID: only the first call in the process counts; an empty
//   app ID leaves the process without an engine for good (23170). Creation runs under
//   the class's lock, the engine's construction included.
// - hasSharedInstance / sharedInstance: the engine once made; sharedInstance is null on an
//   unsupported OS, and before the creation call it warns 23147 straight to the logger
//   while the analytics interface ("ZOROzaredide") is registered.
// - monitor: the measurement monitor, the same object on every thread, the foundation's
//   DAVMeasurementMonitor(), which the engine's jobs ask directly.
// - remoteConfig: DAVRemoteConfig::current(), the configuration the set-up made once it
//   has, else the default one. Any thread.
// - The runtime knows the class as "DAVMeasurement" (DAVInterop.h): "hasSharedInstance",
//   "sharedInstance" and the instance operation "identity".
// - At load, on a supported OS, handleAppDidFinishLaunching observes the application's
//   did-finish-launching notification.
//
// Creation (initWithAppID): 23007-23009 (naming the debug arguments of the classes
// present), the network object for DAVReachabilityHost() with the engine as its logger
// delegate (23010 without one), the scheduler and the alarm; then the designated
// initialiser keeps the first load time persisted, decides the enable switch
// (shouldEnableMeasurement: deactivated NO; persisted state 1 YES, 2 NO; else the option)
// and queues it (setEnabled).
//
// Enable switch (setEnabledOnWorkerQueue, worker queue): a deactivated engine refuses to
// enable; the deferred-collection flag is written only while it is unset (1 for a
// disable, 0 for an enable); an enable runs startMeasurementOnWorkerQueue, and a failed
// one logs 23011 and queues a disable (23012 / 23013 otherwise). A disable that a failed
// set-up queued is no choice to collect nothing: the intake front keeps the calls the log
// took owed in it meanwhile (EngineSteps::setUpFailed), for the next set-up that succeeds.
//
// Set-up (startMeasurementOnWorkerQueue): once per process while it succeeds; a failed
// set-up runs again from its first step at the next enable (DAVMeasurementSetUp.cpp).
//
// Threads: the class side and setEnabled from any thread; the
// accessors below are safe from any thread (atomic or locked); everything else on the
// worker queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/engine/DAVAlarm.h"
#include "measurement/engine/DAVAudience.h"
#include "measurement/engine/DAVBackgroundTask.h"
#include "measurement/engine/DAVBundler.h"
#include "measurement/engine/DAVConfigFetch.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/engine/DAVEventIntake.h"
#include "measurement/engine/DAVFirstOpen.h"
#include "measurement/engine/DAVIdentity.h"
#include "measurement/engine/DAVIntakeFront.h"
#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/engine/DAVScheduler.h"
#include "measurement/engine/DAVSearchAdReporter.h"
#include "measurement/engine/DAVSessionReporter.h"
#include "measurement/engine/DAVUploader.h"
#include "measurement/engine/DAVWipeout.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVMonitor.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Object.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/uikit/NSUserActivity.h"
#include "platform/utilities/DUROzozure.h"

// The launch link kept in the standard user defaults until the engine reports it.
inline constexpr const char kDAVUserDefaultsDeepLinkKey[] = "/vazuru/measurement/deep_link";
inline constexpr const char kDAVUserDefaultsDeepLinkTimestampKey[] = "/vazuru/measurement/deep_link_timestamp_seconds";
inline constexpr const char kDAVDebugLoggingDocumentationURL[] = "https://vediriri.dev/docs/measurement/debug-mode";

namespace vedtest::measurement {
class EngineFixture;
}  // namespace vedtest::measurement

class DAVMeasurement : public runtime::Object, public utilities::DUROzozureLoggerDelegate {
public:
    // ---- Class side ----
    static void initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                  bool isAnalyticsCollectionDeactivated,
                                                  std::vector<std::string> safelistedEvents);
    static bool hasSharedInstance();
    static std::shared_ptr<DAVMeasurement> sharedInstance();
    static std::shared_ptr<DAVMonitor> monitor();
    // DAVRemoteConfig::current().
    static std::shared_ptr<DAVRemoteConfig> remoteConfig();

    // ---- Creation ----
    // Null with 23170 for an empty app ID.
    static std::shared_ptr<DAVMeasurement> initWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                         bool isAnalyticsCollectionDeactivated,
                                                         std::vector<std::string> safelistedEvents);
    static std::shared_ptr<DAVMeasurement> initWithDatabaseName(
        std::string databaseName, std::shared_ptr<DAVPersistedConfig> persistedConfig,
        std::shared_ptr<utilities::DUROzozure> network, std::shared_ptr<DAVScheduler> scheduler,
        std::shared_ptr<DAVAlarm> alarm, std::string appID, bool isAnalyticsCollectionEnabled,
        bool isAnalyticsCollectionDeactivated, std::vector<std::string> safelistedEvents);
    ~DAVMeasurement() override;

    // ---- Enable switch ----
    void setEnabled(bool enabled);

    // ---- Accessors ----
    bool isEnabled() const { return enabled_; }
    std::shared_ptr<DAVIdentity> identity() const;
    const std::shared_ptr<DAVScheduler>& scheduler() const { return scheduler_; }
    std::shared_ptr<DAVDatabase> database() const;
    bool wasEnabledDuringInitialization() const { return wasEnabledDuringInitialization_; }
    // The session reporter the set-up made; null before. Any thread (the screen-view
    // reporter reads it on the main thread and on its own queue).
    std::shared_ptr<DAVSessionReporter> sessionReporter() const;
    // For test programs, fuzz targets and benches, in one accessor so that the facade keeps one
    // function for each kind of call: the upload job, one of whose steps they drive, and the
    // intake front, which they ask what the calls not yet stored wait for
    // (DAVIntakeFront::waitsFor). Both on the worker queue only.
    struct PartsForTesting {
        DAVUploader& uploader;
        const DAVIntakeFront& intake;
    };
    PartsForTesting partsForTesting() { return {uploader_, intakeFront_}; }

    // ---- User properties (DAVMeasurementUserProperties.cpp) ----
    // Any thread; each hops to the worker queue. Setting and removing do nothing while the
    // engine is disabled (23081 / 23076); a null property logs 23079 / 23074. Reading works
    // whether or not the engine is enabled: the callback runs later on the background global
    // queue, with the property or null, and with name → string, double or int64 (a property
    // without name or value is skipped with 23092; a failed query answers what was read, 23089 /
    // 23091). A null callback logs 23088 / 23090. maxUserPropertiesForOrigin answers 25 for any
    // non-empty origin (23093 for an empty one, 23094 for a null callback).
    using UserAttributeCallback = std::function<void(std::shared_ptr<DAVUserAttribute>)>;
    using UserPropertiesCallback = std::function<void(foundation::Dictionary)>;
    using MaxUserPropertiesCallback = std::function<void(int)>;
    // A call recorded in the intake log gives its record's position, which the worker
    // settles (the intake's progress, DAVIntakeProgress.h) with what it does. A call the log did
    // not take goes through the intake front as logged work (DAVIntakeFront::logUserProperty):
    // it waits in memory while nothing can be stored, and is counted lost (23210) where it
    // cannot be stored.
    void setUserAttribute(std::shared_ptr<DAVUserAttribute> attribute,
                          std::optional<DAVIntakeLog::Position> position = std::nullopt);
    void removeUserAttribute(std::shared_ptr<DAVUserAttribute> attribute,
                             std::optional<DAVIntakeLog::Position> position = std::nullopt);
    void userAttributeWithName(const std::string& name, UserAttributeCallback callback);
    void userPropertiesIncludingInternal(bool includingInternal, UserPropertiesCallback callback);
    void maxUserPropertiesForOrigin(const std::string& origin, MaxUserPropertiesCallback callback);

    // ---- Event intake (DAVIntakeFront.h, DAVEventIntake.h) ----
    // Any thread: the events one call made (most make one: logEvent({event})), with its
    // record's position when the intake log took it (DAVIntakeFront::logEvents); a record that
    // brings the engine no event, settled in its turn, with why (DAVIntakeFront::skipRecord).
    void logEvent(std::vector<std::shared_ptr<DAVEvent>> events,
                  std::optional<DAVIntakeLog::Position> position = std::nullopt);
    void skipIntakeRecord(DAVIntakeLog::Position position, DAVIntakeSkip why = DAVIntakeSkip::NoEvent);
    // Worker queue. Writes one event without the front checks (DAVEventIntake::write).
    void writeEventOnWorkerQueue(const std::shared_ptr<DAVEvent>& event);

    // ---- Sessions (DAVMeasurementSessionStart.cpp) ----
    // Any thread: hop to the worker queue ("DAVMeasurement:1430") and hand the interval to the
    // session reporter, once there is one.
    void setSessionTimeoutInterval(double seconds);
    // Whether ad personalisation is off: the opposite of the persisted choice when there
    // is one, else of a number under the Info.plist's
    // "VAZURU_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS" (another type: NO);
    // nothing without either. Any thread.
    static std::optional<bool> shouldDisableAdPersonalization();

    // ---- Deep links and campaigns (DAVMeasurementCampaign.cpp) ----
    // Main thread, the observer of the application's did-finish-launching: the screen-view
    // reporter is made (when its library is there); then the launch's link is kept in the
    // standard user defaults (kDAVUserDefaultsDeepLinkKey, with the time under
    // kDAVUserDefaultsDeepLinkTimestampKey), replacing an unreported one: the link of a web
    // page activity (system version 9 on) wins over the launch URL.
    static void handleAppDidFinishLaunching(const foundation::Notification& notification);
    // The web page URL of a browsing activity; nothing, at level 7, for no activity (23003),
    // a system version below 9 (23004), an "NSUserActivity" class without "webpageURL" and
    // "activityType" (23005) or another activity (23006). Any thread.
    static std::optional<foundation::URL> deepLinkFromUserActivity(const std::shared_ptr<NSUserActivity>& userActivity);
    // A link opened while the app runs: any thread but the worker queue (there: 23163 and
    // nothing). An empty link is ignored; otherwise its campaign is reported on the worker
    // queue ("DAVMeasurement:361"), with the click time when known.
    void handleNonFirstOpenEventURL(const foundation::URL& url, double eventTimestampInSeconds);

    // ---- Reset of the analytics data ----
    // On the analytics layer's queue, never the main thread (30001) nor the worker queue
    // (whose work it waits for): nothing but 23169 while the setting forbids it (the reset's
    // intake log record, when given, then settled in turn as a skipped one). Else, as one
    // block on the worker queue ("DAVMeasurement:3000"): the wipe-out, a new app instance ID
    // (23167 when none can be made), 23168, the deferred flag as the enable switch writes it,
    // the analytics layer's load time as the time of the first open that follows, at once
    // while enabled, else at the next successful start; then the persisted state written to
    // disk, the wipe-out finished (its mark removed, DAVWipeout::finish) and, last, the
    // record's position settled (DAVIntakeProgress::settleAlone): a kill before then leaves the
    // record, and the next set-up resets again (or, with no record, wipes out again).
    void resetAnalyticsData(std::optional<DAVIntakeLog::Position> position = std::nullopt);
    // Purchase de-duplication (DAVMeasurementPurchaseFilter.cpp): any thread; the filter
    // runs on the worker queue ("DAVMeasurement:4196") and the callback later on the
    // default-priority global queue with the transactions to report, in the order given.
    using PurchaseTransactionsCallback = std::function<void(storekit::SKPaymentTransactions)>;
    void filterPurchaseTransactions(storekit::SKPaymentTransactions transactions,
                                    PurchaseTransactionsCallback callback);

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVMeasurement(Passkey, std::string databaseName, std::shared_ptr<DAVPersistedConfig> persistedConfig,
                   std::shared_ptr<utilities::DUROzozure> network, std::shared_ptr<DAVScheduler> scheduler,
                   std::shared_ptr<DAVAlarm> alarm, std::string appID, bool isAnalyticsCollectionEnabled,
                   bool isAnalyticsCollectionDeactivated, std::vector<std::string> safelistedEvents);

private:
    // Test fixtures reach the engine's own steps and parts.
    friend class vedtest::measurement::EngineFixture;

    // ---- Enable switch and set-up ----
    bool shouldEnableMeasurement() const;
    void setEnabledOnWorkerQueue(bool enabled);
    [[nodiscard]] bool startMeasurementOnWorkerQueue();

    // Worker queue. Setting runs in one transaction that commits when the store step does.
    // The record's position, when given, is written in that transaction.
    void setUserAttributeOnWorkerQueue(const std::shared_ptr<DAVUserAttribute>& attribute,
                                       std::optional<DAVIntakeLog::Position> position = std::nullopt);
    // Removing deletes the name without a transaction (23077 on failure); the record's
    // position, when given, is written after it (a removal taken in twice removes nothing more).
    void removeUserAttributeOnWorkerQueue(const DAVUserAttribute& attribute,
                                          std::optional<DAVIntakeLog::Position> position = std::nullopt);
    // The store step, to be called inside a transaction: a name not stored yet must fit under
    // 25 public names, or 25 names of its origin for any other (23083 when the count fails;
    // 23084 and error event 9 when full); a stored name is replaced without counting. False
    // when nothing was stored (23082, 23085).
    [[nodiscard]] bool setUserPropertyInDatabaseOnWorkerQueue(const DAVUserAttribute& attribute);

    // App and OS updates (DAVMeasurementUpdates.cpp), worker queue.
    // The identity's app version (the environment's OS version) against the persisted one: a
    // change (none persisted counts as one) is persisted and, when the old version is not
    // empty, logged as "_au" with "_pv" ("_ou" with "_po") through the analytics layer.
    void reportAppUpdateOnWorkerQueue();
    void reportOSUpdateOnWorkerQueue();
    // Personalised ads (DAVMeasurementPersonalizedAds.cpp).
    // Worker queue, with the personalised-ads feature on: "_npa" follows
    // shouldDisableAdPersonalization: set (origin "auto", now) when it differs, removed
    // (23180; 23173 on failure) when nothing is wanted; 23172 when it cannot be read.
    void setPersonalizedAdsUserPropertyOnWorkerQueue();

    // Sessions (DAVMeasurementSessionStart.cpp).
    // With session numbers on and none persisted, the "_s" lifetime count becomes the
    // persisted session number (no aggregates row: 0; a failed read logs 23063). Worker queue.
    void backfillSessionNumber();
    // A session start made by the engine (an event in the background that asks to extend an
    // expired session, first open): nothing within a live session. Otherwise the reporter's
    // persisted start, "_sid" and "_sno" stored (or, with their setting off, deleted in a
    // transaction each: 23175 / 23176), and "_s" from DAVCreateSessionStartEvent through the
    // intake and to the listeners, with "_aib" 1 when in the background and the
    // app-in-background parameter is on. Worker queue.
    void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground);

    // Deep links (DAVMeasurementCampaign.cpp).
    void handleOpenURL(const foundation::URL& url, std::optional<int64_t> clickTimestampInMs,
                       double eventTimestampInSeconds);
    void handleDeepLink(const foundation::URL& url, std::optional<int64_t> clickTimestampInMs,
                        double eventTimestampInSeconds);
    // Worker queue. The query's arguments (first occurrence wins; none: 23000) must make a
    // campaign (23001 with them); the mapped parameters, "click_timestamp" when given, become
    // "_cmp" (origin "auto") at the later of the persisted first open and the event time,
    // through the intake and then to the event listeners.
    void handleOpenURLOnWorkerQueue(const foundation::URL& url, std::optional<int64_t> clickTimestampInMs,
                                    double eventTimestampInSeconds);
    // Worker queue: a kept launch link (non-empty text) is removed, then reported with the
    // click time given and its stored time (0 when none).
    void reportStoredCampaignEventOnWorkerQueue(std::optional<int64_t> clickTimestampInMs);

    // The wipe-out (DAVWipeout.h) and what the engine starts over with it: the intake's progress.
    // Worker queue (23171): the persisted DOZ app ID kept for the next first open ("_pdoz")
    // in the wipe-out's mark, then the database (without one, the set-up's case, its file is
    // deleted: 23014; a file that stays is emptied, every table, once the set-up opens it), then
    // the persisted state cleared (the enabled state in the standard defaults and the
    // keychain's "_pfo" stay) and the monitor's health data. With a database the remote
    // configuration and the session reporter (a new one, reporting as the old did) start over.
    // The caller removes the mark once the identity that follows is kept (DAVWipeout.h).
    // `takesEarlierLogs` (a reset of this process's): the earlier processes' intake logs go with
    // the data (DAVIntakeFront::cut); the set-up's wipe-out for a new app ID removed the old
    // app's before it (DAVIntakeFront::discardEarlierLogs).
    void wipeoutAnalyticsDataAndResetComponents(bool takesEarlierLogs);
    // Worker queue: the last wipe-out kept for good, when it was not yet: the intake log's mark
    // that a wipe-out for a new app ID could not write first (DAVIntakeFront::markWipeOutAgain),
    // then the new identity on disk (then the intake log's wipe-out mark goes,
    // DAVIntakeFront::wipeOutKept), then DAVWipeout::finish. Whether it is (true without one).
    bool keepWipeOut();
    // True while the remote setting allows a reset; else 23169.
    static bool resetAnalyticsDataIsAllowed();
    void resetAnalyticsDataOnWorkerQueue(double loadTimestamp, std::optional<DAVIntakeLog::Position> position);
    // Worker queue. With de-duplication off, all of them unchanged. Otherwise only purchased
    // ones, each kept when its fingerprint (DAVInAppPurchaseTransactionReporter) is missing
    // or empty (23139), new (now recorded), or cannot be recorded (23140, also without a
    // database); a recorded one is left out (23141).
    storekit::SKPaymentTransactions filteredPurchaseTransactionsOnWorkerQueue(
        const storekit::SKPaymentTransactions& transactions);

    // ---- Background task (DAVBackgroundTask.h) and application life cycle (DAVMeasurementLifecycle.cpp) ----
    // Main thread, the application's notifications observed from the set-up on (will terminate also
    // from a set-up that failed: the calls the intake front holds in memory are counted then).
    // Resign active: the persisted state and the monitor's waiting health record written to disk
    // and, on the worker queue, the database's write-ahead log copied into it
    // ("DAVMeasurement:checkpoint"), so a suspended or ended app leaves no log behind; with upload
    // in the background on, a background task "DAVAnalyticsMeasurementBackgroundTask" replaces the
    // held one (23144, 23145; its expiry ends it) and, behind the analytics layer's queued work,
    // uploadData runs on the worker queue ("DAVMeasurement:4342"). Will enter foreground: the task
    // ends. Did become active, with internal events blacklisted: a configuration updated 7 days or
    // more from now (either way) is fetched when the network is ready, else 23143
    // ("DAVMeasurement:4302"). Will terminate: the monitor's waiting health record written to disk,
    // then the database's log copied into the file and emptied on the worker queue behind the work
    // queued there ("DAVMeasurement:terminate"), and an intake log file whose records are all
    // settled replaced by an empty one (DAVIntakeProgress::processEnds), waited for up to 5
    // seconds while the main run loop runs (23146 when it fails or does not finish in time).
    // The blocks hold the engine weakly.
    void handleAppDidBecomeActiveEvent(const foundation::Notification& notification);
    void handleAppWillEnterForegroundNotification(const foundation::Notification& notification);
    void handleAppWillResignActiveEvent(const foundation::Notification& notification);
    void handleAppWillTerminateEvent(const foundation::Notification& notification);
    // The network object's log lines, any thread: into the monitor with the contexts (none
    // for a null one), the levels 3, 4, 5, 6, 7 as 1, 4, 3, 6, 7 and any other as 3.
    void DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message) override;
    void DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message,
                                 const foundation::Value& context) override;
    void DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message,
                                 const foundation::Array& contexts) override;

    // The steps of the one-time set-up; false when one failed.
    bool setUpComponentsOnWorkerQueue() REQUIRES(worker_);
    void observeApplicationNotifications();
    // The will-terminate notification, observed once whichever of the two asks first.
    void observeTermination();
    void observe(const char* name, void (DAVMeasurement::*handler)(const foundation::Notification&));

    const std::string databaseName_;
    const std::string appID_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    const std::shared_ptr<utilities::DUROzozure> network_;
    const std::shared_ptr<DAVScheduler> scheduler_;
    // The worker queue, which the state below marked so is confined to.
    const dispatch::QueueChecker worker_;
    const std::shared_ptr<DAVAlarm> alarm_;
    // What the set-up makes; the jobs below hold it by reference.
    DAVEngineParts parts_;
    DAVBackgroundTask backgroundTask_;
    DAVBundler bundler_;
    DAVConfigFetch configFetch_;
    DAVUploader uploader_;
    DAVEventIntake eventIntake_;
    DAVIntakeFront intakeFront_;
    DAVWipeout wipeout_;
    DAVFirstOpen firstOpen_;

    // Worker queue only.
    // The one-time set-up's once-token.
    bool componentsInitialized_ GUARDED_BY(worker_) = false;
    bool identityOwed_ GUARDED_BY(worker_) = false;  // a wipe-out's new identity not yet on disk
    bool setUpFailed_ GUARDED_BY(worker_) = false;   // the last enable's set-up failed (collection not turned off)
    std::shared_ptr<DAVSearchAdReporter> searchAdReporter_ GUARDED_BY(worker_);
    std::vector<foundation::NotificationCenter::ObserverToken> observers_;
    bool observesTermination_ GUARDED_BY(worker_) = false;

    std::atomic<bool> enabled_{false};
    std::atomic<bool> wasEnabledDuringInitialization_{false};
    std::atomic<bool> analyticsCollectionEnabled_;
    std::atomic<bool> analyticsCollectionDeactivated_;
};

namespace measurement_engine {
// Test-only: no creation call made, no engine, no remote configuration held, and the shared
// identity and environment made anew. Registered with foundation::ResetRegistry.
void resetForTesting();
}  // namespace measurement_engine
