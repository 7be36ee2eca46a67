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
// configuration fetch (DAVConfigFetch.h), the event intake (DAVEventIntake.h), the wipe-out
// (DAVWipeout.h), the first open (DAVFirstOpen.h) and the background task
// (DAVBackgroundTask.h, any thread). The engine keeps the operations below and forwards to
// them; what stays its own is the enable switch, the one-time set-up (its once-token, the
// search-ad reporter it made) and the application observers it registered.
//
// Class side:
// - initializeSharedInstanceWithAppID: only the first call in the process counts; an empty
//   app ID leaves the process without an engine for good (23170). Creation runs under
//   the class's lock, the engine's construction included.
// - hasSharedInstance / sharedInstance: the engine once made; sharedInstance is null on an
//   unsupported OS, and before the creation call it warns 23147 straight to the logger
//   while the analytics interface ("ZOROzaredide") is registered.
// - monitor: the measurement monitor, the same object on every thread. The engine and the
//   layers above it reach the monitor only by this name; the layers below it, which cannot
//   see the engine, reach the same object through the foundation's DAVMeasurementMonitor.
// - remoteConfig: the engine's remote configuration once its set-up made it, else
//   DAVRemoteConfig::defaultInstance(). setRemoteConfig hands a configuration over (null
//   hands back the default); from the first call on, the database's settings
//   (DAVDatabaseSettings.h) answer through remoteConfig(). Any thread; a reader sees the
//   old or the new configuration, never a torn one.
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
// one logs 23011 and queues a disable (23012 / 23013 otherwise).
//
// Set-up (startMeasurementOnWorkerQueue): once per process while it succeeds; a failed
// set-up runs again from its first step at the next enable (DAVMeasurementSetUp.cpp).
//
// Threads: the class side, setEnabled and reachabilityDidChange from any thread; the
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
#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeProgress.h"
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
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Object.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/uikit/NSUserActivity.h"
#include "platform/utilities/DUROzozure.h"

// The data-collection origin of a start through the core (the other is kDAVZodAzevazirodoOriginDiRud).
inline constexpr const char kDAVZodAzevazirodoOriginVediriri[] = "fa";
// The keychain item counting the first opens of the app stored in this and earlier
// installations (decimal text); the intake raises it when it stores "_f".
inline constexpr const char kDAVFirstOpenCountKeychainIdentifier[] = "_pfo";
// The launch link kept in the standard user defaults until the engine reports it.
inline constexpr const char kDAVUserDefaultsDeepLinkKey[] = "/vazuru/measurement/deep_link";
inline constexpr const char kDAVUserDefaultsDeepLinkTimestampKey[] = "/vazuru/measurement/deep_link_timestamp_seconds";
inline constexpr const char kDAVDebugLoggingDocumentationURL[] = "https://vediriri.dev/docs/measurement/debug-mode";

class DAVMeasurement : public runtime::Object,
                       public utilities::DUROzozureLoggerDelegate,
                       public utilities::DUROzozureReachabilityDelegate {
public:
    // ---- Class side ----
    static void initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                  bool isAnalyticsCollectionDeactivated,
                                                  std::vector<std::string> safelistedEvents);
    static bool hasSharedInstance();
    static std::shared_ptr<DAVMeasurement> sharedInstance();
    static std::shared_ptr<DAVMonitor> monitor();
    static std::shared_ptr<DAVRemoteConfig> remoteConfig();
    static void setRemoteConfig(std::shared_ptr<DAVRemoteConfig> remoteConfig);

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

    // ---- Enable switch and set-up ----
    bool shouldEnableMeasurement() const;
    void setEnabled(bool enabled);
    void setEnabledOnWorkerQueue(bool enabled);
    [[nodiscard]] bool startMeasurementOnWorkerQueue();
    // Whether the stored data belong to other app IDs than the current ones (a set ID is a
    // non-empty one; the first matching rule decides).
    static bool shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                        const std::optional<std::string>& appIDFromDOZ,
                                        const std::optional<std::string>& appIDFromDiRud,
                                        const std::optional<std::string>& persistedAppIDFromDOZ,
                                        const std::optional<std::string>& persistedAppIDFromDiRud);
    // Queues updateSchedule ("DAVMeasurement:966").
    void reachabilityDidChange() override;

    // ---- Accessors ----
    bool isEnabled() const { return enabled_; }
    std::shared_ptr<DAVIdentity> identity() const;
    const std::shared_ptr<DAVScheduler>& scheduler() const { return scheduler_; }
    std::shared_ptr<DAVDatabase> database() const;
    bool isNetworkRequestPending() const { return uploader_.isNetworkRequestPending(); }
    bool wasEnabledDuringInitialization() const { return wasEnabledDuringInitialization_; }
    bool isAnalyticsCollectionEnabled() const { return analyticsCollectionEnabled_; }
    void setIsAnalyticsCollectionEnabled(bool enabled) { analyticsCollectionEnabled_ = enabled; }
    bool isAnalyticsCollectionDeactivated() const { return analyticsCollectionDeactivated_; }
    void setIsAnalyticsCollectionDeactivated(bool deactivated) { analyticsCollectionDeactivated_ = deactivated; }
    const std::shared_ptr<utilities::DUROzozure>& network() const { return network_; }
    const std::shared_ptr<DAVAlarm>& alarm() const { return alarm_; }
    double initTimestamp() const { return firstOpen_.time(); }
    // The session reporter the set-up made; null before. Any thread (the screen-view
    // reporter reads it on the main thread and on its own queue).
    std::shared_ptr<DAVSessionReporter> sessionReporter() const;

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
    // settles (DAVIntakeProgress.h) with what it does.
    void setUserAttribute(std::shared_ptr<DAVUserAttribute> attribute,
                          std::optional<DAVIntakeLog::Position> position = std::nullopt);
    void removeUserAttribute(std::shared_ptr<DAVUserAttribute> attribute,
                             std::optional<DAVIntakeLog::Position> position = std::nullopt);
    void userAttributeWithName(const std::string& name, UserAttributeCallback callback);
    void userPropertiesIncludingInternal(bool includingInternal, UserPropertiesCallback callback);
    void maxUserPropertiesForOrigin(const std::string& origin, MaxUserPropertiesCallback callback);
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

    // ---- Event intake (DAVEventIntake.h; the front in DAVMeasurementEventIntake.cpp) ----
    // logEvent: any thread; a null event logs 23048, else the event goes to
    // handleEventOnWorkerQueue on the worker queue, in call order, packed while it waits
    // (DAVPackedEvent.h): the worker gets an equal event, not the one given. Logged events
    // queued one right behind another are stored under one commit (handleLoggedEvent).
    // A call recorded in the intake log gives its record's position (on its last event); the
    // run's commit writes the position of the last record it took in (DAVIntakeProgress.h).
    void logEvent(std::shared_ptr<DAVEvent> event, std::optional<DAVIntakeLog::Position> position = std::nullopt);
    // Any thread: a record taken in without an event for the engine, settled in its turn on
    // the worker queue, in order with the logged events.
    void skipIntakeRecord(DAVIntakeLog::Position position);
    // Worker queue. The front checks in order: disabled (23049); a safelist that does not
    // hold the name (23174, the schedule untouched), one that does adds "za_safelisted" 1;
    // in the background, "extend_session" other than integer 1 logs 23179 (the event goes
    // on); once the session expired in the background, "_sid" then "_sno" are deleted in one
    // transaction; the conditional-property pass (23050 when it fails, the event then goes
    // on alone); the event and then each event the pass triggered are written; the upload
    // schedule is updated (within a run of logged events, once after the run's commit).
    void handleEventOnWorkerQueue(std::shared_ptr<DAVEvent> event);
    // Worker queue. Writes one event without the front checks (DAVEventIntake::write).
    void writeEventOnWorkerQueue(const std::shared_ptr<DAVEvent>& event);
    // Worker queue: in debug mode the event is marked real-time and debug (23073).
    void maybeAddDebugAndRealtimeParameters(DAVEvent& event);

    // ---- Raw-event metadata (DAVMeasurementRawEventMetadata.cpp) ----
    // An events-free bundle of what describes the device, the app and the user now: the
    // platform, protocol and library versions, the identity's app and instance IDs and app
    // versions (each only when present), "manual_install" as install source unless the app
    // came from the App Store, the DOZ app ID when non-empty else the DiRud one (never both),
    // the tracking choice with the resettable device ID when the identity has both else the
    // vendor ID, the device model, OS version, time zone offset and language, and the given
    // properties in their order (the field only with at least one). Equal states give equal
    // bytes, so their events share one fingerprint. Null before the set-up made the identity.
    // Worker queue.
    std::shared_ptr<DAVPBMeasurementBundle> createRawEventMetadataWithUserAttributes(
        const std::vector<std::shared_ptr<DAVUserAttribute>>& userAttributes) const;

    // ---- Bundling of raw events and event sampling (DAVBundler.h), worker queue ----
    // One bundling step (DAVBundler::bundleRawEvents); true only when a run was consumed,
    // and then the upload suspension ends.
    [[nodiscard]] bool bundleRawEvents();
    [[nodiscard]] bool updateUserEngagement(int64_t engagement, const std::shared_ptr<DAVPBMeasurementBundle>& bundle,
                                            bool sessionScoped);
    std::optional<std::vector<NANOMessage>> sampleEvents(const std::vector<NANOMessage>& events,
                                                         foundation::Error* error);
    bool canEventBeSampled(const NANOMessage& event) const;
    static bool isEventBundledAfterRoll(int32_t rate);
    // While uploads are suspended (DAVUploader::suspendedUploadTimestamp). Worker queue.
    std::optional<double> suspendedUploadTimestamp() const { return uploader_.suspendedUploadTimestamp(); }

    // ---- First open (DAVFirstOpen.h), worker queue ----
    // Once "_fot" is stored (23019 when it cannot be asked), only: the keychain's "_pfo"
    // counter set to 1 when it holds none, the deferred flag and the load time removed, and a
    // session start now (immediate start on). Otherwise, in order: "_fi" (1 when the counter
    // is above 0 or the version is the original one) and "_fot" (the load time in ms rounded
    // up to the next hour), each read back (23161 / 23162, 23020 / 23021: stop); "_f" with
    // "_pdoz" (the DOZ app ID before the last wipe-out, when there is one), "_pfo", "_uwa",
    // "_dac" (deferred collection), "_et" (efficient reporting) and the
    // screen's parameters at the load time; the deferred flag and the load time removed; the
    // listeners told; a session start at the load time (immediate start on); "_e" ("_et" 1,
    // "_fr" 1 when efficient) unless redundant engagement is removed; the first-open time
    // persisted unrounded; the launch link reported as clicked 1 ms before it.
    void reportFirstOpenOnWorkerQueue();
    // ms − (ms mod 3600000) + 3600000: a whole hour moves to the next one. Past the 64-bit
    // maximum the maximum is answered.
    static int64_t timestampMillisRoundedUpToNextHour(int64_t milliseconds);
    // DAVParseVersion's answer (DAVParseVersion.h). Any thread.
    static bool isVersionSameAsOriginalVersion();
    // ---- App and OS updates (DAVMeasurementUpdates.cpp), worker queue ----
    // The identity's app version (the environment's OS version) against the persisted one: a
    // change (none persisted counts as one) is persisted and, when the old version is not
    // empty, logged as "_au" with "_pv" ("_ou" with "_po") through the analytics layer.
    void reportAppUpdateOnWorkerQueue();
    void reportOSUpdateOnWorkerQueue();
    // ---- Personalised ads (DAVMeasurementPersonalizedAds.cpp) ----
    // Worker queue, with the personalised-ads feature on: "_npa" follows
    // shouldDisableAdPersonalization: set (origin "auto", now) when it differs, removed
    // (23180; 23173 on failure) when nothing is wanted; 23172 when it cannot be read.
    void setPersonalizedAdsUserPropertyOnWorkerQueue();
    // Whether ad personalisation is off: the opposite of the persisted choice when there
    // is one, else of a number under the Info.plist's
    // "VAZURU_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS" (another type: NO);
    // nothing without either. Any thread.
    static std::optional<bool> shouldDisableAdPersonalization();

    // ---- Sessions (DAVMeasurementSessionStart.cpp) ----
    // With session numbers on and none persisted, the "_s" lifetime count becomes the
    // persisted session number (no aggregates row: 0; a failed read logs 23063). Worker queue.
    void backfillSessionNumber();
    // The session reporter's answers; without a reporter no session has expired and none is
    // extended. Worker queue.
    bool isSessionExpired() const;
    void extendSession();
    // A session start made by the engine (an event in the background that asks to extend an
    // expired session, first open): nothing within a live session. Otherwise the reporter's
    // persisted start, "_sid" and "_sno" stored (or, with their setting off, deleted in a
    // transaction each: 23175 / 23176), and "_s" from DAVCreateSessionStartEvent through the
    // intake and to the listeners, with "_aib" 1 when in the background and the
    // app-in-background parameter is on. Worker queue.
    void reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground);
    // Any thread: hop to the worker queue ("DAVMeasurement:1430" / "DAVMeasurement:1440") and
    // hand the interval to the session reporter, once there is one.
    void setSessionTimeoutInterval(double seconds);
    void setMinimumSessionInterval(double seconds);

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
    static bool isValidCampaignURLParamDictionary(const foundation::Dictionary& urlParams);
    // ---- Wipe-out (DAVWipeout.h) and the reset of analytics data (DAVMeasurementWipeout.cpp) ----
    // Worker queue (23171): the persisted DOZ app ID kept for the next first open ("_pdoz"),
    // the persisted state cleared (the enabled state in the standard defaults and the
    // keychain's "_pfo" stay) and the monitor's health data. With a database: the database,
    // the remote configuration and the session reporter (a new one, reporting as the old did)
    // start over. Without one (the set-up, before it opens it): the database file is deleted
    // (23014); a file that stays is emptied, every table, by the set-up when it opens it.
    void wipeoutAnalyticsDataAndResetComponents();
    // On the analytics layer's queue, never the main thread (30001) nor the worker queue
    // (whose work it waits for): nothing but 23169 while the setting forbids it. Else, as one
    // block on the worker queue ("DAVMeasurement:3000"): the wipe-out, a new app instance ID
    // (23167 when none can be made), 23168, the deferred flag as the enable switch writes it,
    // the analytics layer's load time as the time of the first open that follows, at once
    // while enabled, else at the next successful start.
    void resetAnalyticsData();
    void resetAnalyticsDataOnWorkerQueue(double loadTimestamp);
    // Purchase de-duplication (DAVMeasurementPurchaseFilter.cpp): any thread; the filter
    // runs on the worker queue ("DAVMeasurement:4196") and the callback later on the
    // default-priority global queue with the transactions to report, in the order given.
    using PurchaseTransactionsCallback = std::function<void(storekit::SKPaymentTransactions)>;
    void filterPurchaseTransactions(storekit::SKPaymentTransactions transactions,
                                    PurchaseTransactionsCallback callback);
    // Worker queue. With de-duplication off, all of them unchanged. Otherwise only purchased
    // ones, each kept when its fingerprint (DAVInAppPurchaseTransactionReporter) is missing
    // or empty (23139), new (now recorded), or cannot be recorded (23140, also without a
    // database); a recorded one is left out (23141).
    storekit::SKPaymentTransactions filteredPurchaseTransactionsOnWorkerQueue(
        const storekit::SKPaymentTransactions& transactions);
    // ---- Background task (DAVBackgroundTask.h) and application life cycle (DAVMeasurementLifecycle.cpp) ----
    // Any thread: the identifier replaces the one held in one atomic exchange, so each task
    // is ended exactly once; a live one taken out is ended on the application (23142).
    void swapBackgroundTaskWithNewTaskID(uint64_t taskID);
    // Any thread but the monitor's queue: the persisted state written to disk (and the
    // monitor's waiting health record, when a task is live), then the background task ended.
    void terminateBackgroundTask();
    // Main thread, the application's notifications observed from the set-up on.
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
    // queued there ("DAVMeasurement:terminate"), waited for up to 5 seconds while the main run loop
    // runs (23146 when it fails or does not finish in time).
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

    // ---- Upload scheduling and upload (DAVUploader.h), worker queue ----
    void updateSchedule();
    double nextUploadingTime();
    void uploadData();
    void uploadDataOrRegisterAlarm();
    bool hasDataToUpload();
    bool isNetworkReadyForRequest();
    std::vector<DAVBundleRowIDPair> filteredBundlesWithCompatibleAppID(
        const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
        const std::vector<DAVBundleRowIDPair>& bundlesToUpload);
    [[nodiscard]] bool setUploadInProgressWithBundleIDs(const foundation::Array& bundleIDs);
    void networkUploadCompletionHandlerWithResponse(const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                    const foundation::ErrorPtr& error);
    void incrementRetryCounter();
    [[nodiscard]] bool removeBundlesFromDatabaseWithIDs(const foundation::Array& bundleIDs);
    const std::optional<foundation::Array>& uploadingBundleIDs() const { return uploader_.uploadingBundleIDs(); }

    // ---- Configuration fetch (DAVConfigFetch.h), worker queue ----
    // The fetch's request marks the engine's network request pending until its reply. A
    // reply that restarts the configuration's expiry ends an upload suspension, one whose
    // fetch time cannot be stored suspends uploads (23132 / 23134); then the uploader goes on
    // (uploadDataOrRegisterAlarm). A failed fetch updates the schedule.
    void fetchRemoteConfig();
    void networkRemoteConfigFetchCompletionHandler(const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                   const std::optional<foundation::Data>& data,
                                                   const foundation::ErrorPtr& error);

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVMeasurement(Passkey, std::string databaseName, std::shared_ptr<DAVPersistedConfig> persistedConfig,
                   std::shared_ptr<utilities::DUROzozure> network, std::shared_ptr<DAVScheduler> scheduler,
                   std::shared_ptr<DAVAlarm> alarm, std::string appID, bool isAnalyticsCollectionEnabled,
                   bool isAnalyticsCollectionDeactivated, std::vector<std::string> safelistedEvents);

private:
    DAVUploader::Hooks uploaderHooks();
    // Worker queue: a logged event, and the logged events queued right behind it (up to a
    // bound), each through handleEventOnWorkerQueue within one group of the database's
    // transactions (DAVSqliteStore.h); the schedule is updated once the group's END is done
    // (when an event of the run reached its update), and nothing that tells of an event kept
    // for good happens before it. Without a
    // database, disabled, or where no group begins, the event alone, as before.
    void handleLoggedEvent(std::shared_ptr<DAVEvent> event, std::optional<DAVIntakeLog::Position> position);
    // Worker queue, in the set-up before any new event (DAVMeasurementIntakeReplay.cpp): the
    // intake log files of earlier processes, each file's records past the position the
    // database holds (or the file's floor) taken in order, up to 64 under one commit with
    // the position reached; a file goes once all of it is taken in (a damaged one logs 23203
    // once with what was dropped). A failed commit keeps the file and the rest for the next
    // set-up. With `discard` (a wipe-out in this set-up: their records belong to the old
    // data) the files go unread.
    void takeInEarlierIntakeLogs(bool discard);
    // One record of an earlier process, as the live path would have handed it on.
    void takeInIntakeRecord(const DAVIntakeLog::Record& record);
    // Within a run, while records are owed again (a commit failed: DAVIntakeProgress.h): the
    // next of them from the log taken in; the position of the last, none when none was read.
    std::optional<DAVIntakeLog::Position> takeInOwedIntakeRecords();
    // A run that goes on with the owed records, at once after a run that stored some, after
    // `seconds` after one whose commit failed; one waits at a time.
    void scheduleIntakeRetry(double seconds);

    // The steps of the one-time set-up; false when one failed.
    bool setUpComponentsOnWorkerQueue();
    void observeApplicationNotifications();

    const std::string databaseName_;
    const std::string appID_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    const std::shared_ptr<utilities::DUROzozure> network_;
    const std::shared_ptr<DAVScheduler> scheduler_;
    const std::shared_ptr<DAVAlarm> alarm_;
    // What the set-up makes; the jobs below hold it by reference.
    DAVEngineParts parts_;
    DAVBackgroundTask backgroundTask_;
    DAVBundler bundler_;
    DAVUploader uploader_;
    DAVConfigFetch configFetch_;
    DAVEventIntake eventIntake_;
    DAVWipeout wipeout_;
    DAVFirstOpen firstOpen_;

    // Worker queue only.
    bool componentsInitialized_ = false;  // the one-time set-up's once-token
    bool storingLoggedEvents_ = false;    // a run of logged events is under one commit
    bool scheduleUpdateOwed_ = false;     // an event of the run reached the schedule's update
    DAVIntakeProgress intakeProgress_;
    bool intakeRetryScheduled_ = false;
    std::shared_ptr<DAVSearchAdReporter> searchAdReporter_;
    std::vector<foundation::NotificationCenter::ObserverToken> observers_;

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
