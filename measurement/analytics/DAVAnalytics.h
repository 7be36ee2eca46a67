#pragma once
// DAVAnalytics: the analytics API layer between the public interface (and the libraries
// that log through it) and the engine. Class side only; process-wide state that is never
// destroyed. Every operation is safe from any thread.
//
// Queues:
// - The gate "DAVAnalyticsOperationQueue": one operation at a time, created suspended
//   when the library loads (on a supported OS). Its operations only re-dispatch their block
//   onto "DAVAnalyticsQueue", so work queued through it (queueOperationWithBlock) runs
//   there in call order, and only once start-up has opened it. While it is closed it holds
//   at most kDAVAnalyticsMaxHeldOperations operations: later ones are dropped, with one
//   level-4 warning (25001) for the life of the process.
// - "DAVAnalyticsQueue": serial, background priority. Start-up queues the engine's
//   creation on it directly, ahead of everything the gate holds. What is dispatched onto it
//   straight (dispatchAsyncOnSerialQueue: the enable switch, opened links) goes ahead of the
//   gate only while the gate is closed; once it is open, through it, behind the calls made
//   before. The listener table, the
//   interceptor and the layer's decisions live on it.
// - The intake lock: an event's timestamp is taken, the call's record appended to the intake
//   log (DAVIntakeLog.h) and its work put through the gate while the caller holds it, on the
//   caller's thread, so gate order is log order is timestamp order. User properties set or
//   removed take the same road. A call whose record is in the log survives a killed process:
//   only its place in the log goes through the gate, and the intake feed (DAVIntakeFeed.h)
//   reads the record back on "DAVAnalyticsQueue" when the engine has room for it (a fixed
//   window of records), so a backlog waits in the log, not in memory; its position goes with
//   its work to the engine, which settles it (DAVIntakeProgress.h). A call the log cannot take
//   (no log yet, a full disk, a value it cannot write) goes through the gate whole, held in
//   memory; a call the gate refuses writes no record. Everything queued for
//   "DAVAnalyticsQueue" (through the gate or straight) after a logged call runs after it.
//
// Start-up (startWithAppID): steps 1-4 on every call: an unsupported OS (25032 to the
// logger), the decision by the classes present ("DODORerirovi": 25029; "ZOROzaredide"
// with another origin than "fa": 25026; neither, with a service plist: 25027), the
// unlinked-ads warning (25028), the monitor's log tag (25030 when unusable). Steps 5-14
// once per process: the identity's app IDs (25020 for "fa", 25031 for "am"), the
// "kZOROzaredideWillStartNotification", the origin, the options (a value of the wrong
// type counts as absent; a safelist that is not an array (25034) or holds a name that is
// not a valid internal event name (25035) is refused whole), the engine's creation queued
// on "DAVAnalyticsQueue" (which then takes the switch from the engine and starts a tag
// manager present by name: 25016 without its operation), the enable notification of the
// options' configuration object observed (only that object's), and the gate opened last.
//
// Enable switch (setAnalyticsEnabled): a persisted request writes 1 or 2 on the caller's
// thread, under the intake lock, before the call returns (a kill cannot undo it); then,
// straight onto "DAVAnalyticsQueue", a deactivated process refuses to enable; else the
// layer's switch and the engine's follow. The configuration's notification carries a
// number under its own name (25000 without one) and is not persisted again.
//
// Reset (resetAnalyticsData): the load time is now; under the intake lock, a reset record
// (its time) is appended to the intake log, collection on or off, once analytics has started
// (before, the reset waits in the gate's memory like every call; with no gate to take it, or
// one already holding too much, it is dropped like them), and the engine's reset,
// given the record's position, is put through the gate behind every call logged before: a
// kill once the call returned leaves the reset to the next start, in call order (the
// engine's set-up takes it in, DAVIntakeFront.h).
//
// Events: logEventWithOrigin checks the public name (an invalid one becomes error event
// 13 for a reserved name, else 2, the name cut at 40); logInternalEventWithOrigin does
// not. The current screen's parameters (the "DAVScreenViewReporter"'s, none while it is
// absent) are taken unless the event holds "_sn", "_sc" or "_si". On "DAVAnalyticsQueue"
// the decision step: an event given back with ignoreInterceptor and a "+vtm" origin has its
// screen parameters split off again; a random 64-bit ID; array parameters decompose into a
// main event and children sharing it as "_eid"; nothing built logs 25022 / 25017; the
// added screen parameters go on each event; then, in order: disabled (unless
// ignoreEnabled), or an "am" origin or "_xa" / "_xu" first event: to the engine without
// listeners; an interceptor and a public event (unless ignoreInterceptor): to the
// interceptor only, screen parameters merged into its parameters; else to the engine, each
// event then to every listener. Without an engine the events are dropped silently.
//
// User properties: a public property ("app") needs a valid public name (error event 15
// for a reserved one, else 6, the name cut at 24) and a string value (25003) of 1 to 36
// characters (error event 7 with the value's length when longer); nil removes it.
// "allow_personalized_ads", while the remote feature is on, is never stored: its truth
// value (the platform string's) is persisted and, while enabled, the engine's answer
// becomes "_npa" (25033 while disabled). The user ID "_id" takes up to 256 characters
// (25004 for a non-string). Every write checks the internal name (error event 6) and an
// origin of 1 to 32 characters (25005) on the caller's thread, then goes through the gate
// to the engine; removal is a property of origin "" with double 0. Queries go through the
// gate: 25006 without a callback, 25007 without a queue (an empty answer on the main
// queue), 25008 while disabled (an empty answer); the maximum checks its arguments on the
// caller's thread (25009-25011). Answers come asynchronously on the given queue.
//
// Ads-origin events (logInternalEventWithOriginNameParameters, the instance form): for
// origin "am" a string "_aeid" (25023) that is a valid numeric string becomes the integer
// it reads (integer part, saturating at the 64-bit bounds), else it stays (25024).
//
// Listeners and interceptor: stored at once when the caller is on "DAVAnalyticsQueue",
// else through the gate; tokens are answered at once (0 for a null listener, 25012);
// removing a 0 token logs 25013, with no table 25014, an unknown token 25015.
//
// Purchases: the shared instance observes the default payment queue from start-up on (and
// leaves it when it goes); each update goes through the gate and, while the layer is
// enabled, through the engine's purchase filter to the purchase reporter.
//
// Opened links and user activities go straight onto "DAVAnalyticsQueue", not through the
// gate, with the time of the call: an opened link to the engine (when there is one), then
// to the open-URL listener; an activity's link only to the engine. The open-URL listener is
// set there too. Once start-up has made the engine, and the app allows its delegate to be
// proxied and collection is not deactivated, the app's delegate is proxied once, on the
// main queue, and the app-delegate interceptor (when its library registered one) hears it.
//
// The screen's name and class go to the "DAVScreenViewReporter" (when present) from the
// main thread only (25025 from any other); the app instance ID is the identity's; a reset
// of analytics data takes a new load time and goes through the gate to the engine.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/DAVIntakeFeed.h"
#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeRecord.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVEventDecomposition.h"
#include "measurement/foundation/DAVMonitor.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/uikit/NSUserActivity.h"

// Start options.
inline constexpr const char kDAVAnalyticsConfiguration[] = "VEDIRIRI_ANALYTICS_CONFIGURATION";
inline constexpr const char kDAVIsAnalyticsCollectionEnabled[] = "VEDIRIRI_ANALYTICS_COLLECTION_ENABLED";
inline constexpr const char kDAVIsAnalyticsCollectionDeactivated[] = "VEDIRIRI_ANALYTICS_COLLECTION_DEACTIVATED";
inline constexpr const char kDAVSafelistedEventsOptionKey[] = "safelisted_events";
// The other origin of a start: an ads library's.
inline constexpr const char kDAVZodAzevazirodoOriginDiRudStart[] = "am";
inline constexpr const char kDAVAnalyticsWillStartNotification[] = "kZOROzaredideWillStartNotification";
inline constexpr const char kDAVAnalyticsConfigurationSetEnabledNotification[] =
    "ZOROzaredideConfigurationSetEnabledNotification";
inline constexpr size_t kDAVAnalyticsMaxHeldOperations = 10000;

class DAVAnalytics : public std::enable_shared_from_this<DAVAnalytics>, public storekit::SKPaymentTransactionObserver {
public:
    // Leaves the default payment queue's observers.
    ~DAVAnalytics() override;

    using Interceptor = std::function<void(const std::string& origin, const std::string& name,
                                           const foundation::Dictionary& parameters, double timestamp)>;
    using Listener = std::function<void(const std::shared_ptr<DAVEvent>& event)>;
    using ListenerToken = uint64_t;  // 0: none

    // ---- Load time ----
    static void load();
    static double loadTimestamp();

    // ---- Start-up, queues and switches ----
    static void startWithAppID(const std::string& appID, const std::string& origin,
                               const foundation::Dictionary& options);
    static void queueOperationWithBlock(dispatch::Block block);
    static void dispatchAsyncOnSerialQueue(dispatch::Block block);
    static void unsuspendOperationQueue();
    static bool isCurrentQueueSerialQueue();
    // The logged calls' way from the gate to "DAVAnalyticsQueue" (DAVIntakeFeed.h).
    static DAVIntakeFeed& intakeFeed();
    static void setAnalyticsEnabled(bool enabled);
    static void setAnalyticsEnabled(bool enabled, bool persistSetting);
    static bool isAnalyticsEnabled();
    static void observeNotificationsForAnalyticsConfiguration(const foundation::Value& configuration);
    static void handleSetEnabled(const foundation::Notification& notification);
    static void maybeEnableTagManager();
    // Main queue, once per process.
    static void createAppDelegateProxy();
    static void setScreenName(const std::optional<std::string>& screenName,
                              const std::optional<std::string>& screenClass);
    static std::optional<std::string> appInstanceID();
    static void resetAnalyticsData();
    static void handleEventsForBackgroundURLSession(const std::string& identifier,
                                                    std::function<void()> completionHandler);

    // ---- Purchases ----
    // paymentQueue:updatedTransactions: of the class, and of the shared instance as the
    // payment queue's observer.
    static void paymentQueueUpdatedTransactions(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                                                const storekit::SKPaymentTransactions& transactions);
    void paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                      const storekit::SKPaymentTransactions& transactions) override;

    // ---- Opened links and user activities ----
    using OpenURLListener = std::function<void(const foundation::URL& url)>;
    static void handleOpenURL(const foundation::URL& url);
    static void handleUserActivity(const std::shared_ptr<NSUserActivity>& userActivity);
    static void setOpenURLListener(OpenURLListener listener);

    // ---- Events ----
    static void logEventWithName(const std::string& name, const foundation::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, const std::string& name,
                                   const foundation::Dictionary& parameters);
    static void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                           const foundation::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                   const foundation::Dictionary& parameters);
    // The re-entry of an event whose time is fixed (an interceptor giving one back).
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                   const foundation::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                   bool ignoreInterceptor);

    // ---- User properties ----
    using UserPropertiesCallback = std::function<void(foundation::Dictionary)>;
    using MaxUserPropertiesCallback = std::function<void(int)>;
    static std::shared_ptr<DAVAnalytics> sharedInstance();
    static void setUserPropertyString(const foundation::Value& value, const std::string& name);
    static void setUserID(const foundation::Value& userID);
    static void removeUserAttributeForName(const std::string& name);
    static void setUserAttributeNumber(const foundation::Value& number, const std::string& name);
    static void setInternalUserProperty(const foundation::Value& value, const std::string& name);
    static void removeInternalUserAttributeForName(const std::string& name);
    static void userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<dispatch::Queue> queue,
                                                UserPropertiesCallback callback);
    // Instance forms, on the shared instance.
    void setInternalUserProperty(const foundation::Value& value, const std::string& name, const std::string& origin);
    void maxUserPropertiesForOrigin(const std::string& origin, std::shared_ptr<dispatch::Queue> queue,
                                    MaxUserPropertiesCallback callback);
    void logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                  const foundation::Dictionary& parameters);

    // ---- Listeners and interceptor ----
    static void setLogEventInterceptor(Interceptor interceptor);
    static ListenerToken addLogEventListener(Listener listener);
    static void removeLogEventListener(ListenerToken token);
    // Through the gate: every listener hears the event (the engine's own events).
    static void notifyEventListeners(const std::shared_ptr<DAVEvent>& event);

    // ---- Intake log ----
    // The events a logged call makes, as the decision step makes them (the screen parameters
    // of an event given back split off and put on each event, array parameters decomposed
    // under a new random ID; nothing, with 25022 / 25017, when none can be made): the engine
    // takes in a record of an earlier process with them, without interceptor or listeners.
    static std::optional<DAVEvents> eventsFromRecord(DAVIntakeEventRecord record);

private:
    // Under the intake mutex (DAVAnalyticsState.h), when the gate takes work: the call's record
    // is made (its time taken) and appended to the intake log; its place in the log goes to the
    // intake feed, or, when the call is held in memory alone (no log, a value the log cannot
    // hold, a failed write), the record itself through the gate.
    static void queueLoggedCall(const std::function<DAVIntakeRecord()>& makeRecord);
    // On "DAVAnalyticsQueue": the call's decision step, and its hand-off to the engine.
    static void takeLoggedCall(const DAVIntakeRecord& record, std::optional<DAVIntakeLog::Position> position);
    static void takeLoggedRecord(const DAVIntakeLog::Record& record);
    static void logEventOnSerialQueue(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      foundation::Dictionary parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor, foundation::Dictionary addedScreenParameters,
                                      std::optional<DAVIntakeLog::Position> position);
    static std::optional<DAVEvents> eventsForCall(const std::string& origin, bool isPublicEvent,
                                                  const std::string& name, foundation::Dictionary& parameters,
                                                  double timestamp, bool ignoreInterceptor,
                                                  foundation::Dictionary& addedScreenParameters);
    static std::optional<DAVEvents> eventsToLog(int64_t eventID, const std::string& origin, bool isPublic,
                                                const std::string& name, double timestamp,
                                                const foundation::Dictionary& parameters);
    // The engine takes the events in together, with the record's position.
    static void logEventsOnWorkerQueue(const DAVEvents& events, bool notifyEventListeners,
                                       std::optional<DAVIntakeLog::Position> position);
    // A record the decision step took in without an event for the engine (dropped, or handed
    // to the interceptor): the engine counts it settled in its turn.
    static void skipRecord(std::optional<DAVIntakeLog::Position> position);
    static void notifyEventListenersOnSerialQueue(const std::shared_ptr<DAVEvent>& event);
};

// The current screen's parameters ("_sn", "_sc", "_si") from the "DAVScreenViewReporter";
// none while it is absent. Any thread.
foundation::Dictionary DAVCurrentScreenParameters();

// YES for an event of the ads origin "am" or named "_xa" or "_xu": neither the interceptor
// nor the listeners see it.
bool DAVShouldEventSkipInterceptorAndListeners(const DAVEvent& event);

namespace measurement_engine {
// Test-only: the layer as at load: the gate closed and empty, no start-up made, disabled,
// no listeners, interceptor, open-URL listener or observation, the app's delegate not
// proxied. Called by the engine's registered reset.
void resetAnalyticsForTesting();
// Test-only: the logged calls' records the layer holds in memory, now and at most so far.
DAVIntakeFeed::Held intakeRecordsHeldForTesting();
}  // namespace measurement_engine
