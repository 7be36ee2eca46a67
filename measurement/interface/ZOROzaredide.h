#pragma once
// ZOROzaredide: the class through which an app and the other SDK libraries use analytics.
// It keeps no state: every operation passes its arguments to the analytics layer
// (DAVAnalytics), which orders the work and answers from its own threads. Every operation
// is safe from any thread and returns at once.
//
// Guards:
// - Version: the first use of the class checks that the measurement library's version
//   (kDAVLibraryVersionString) is the one this interface expects ("60004000"); a mismatch
//   raises foundation::Exception "ZOROzaredideVersionMismatch" from that first call (and
//   from each later one, the check being made again until it passes).
// - Configured default app: logEventWithName / logEventWithOrigin drop the event with
//   level-4 monitor code 25018 and setUserPropertyString drops the property with 25019
//   while the core has no configured default app. Every other operation passes straight
//   on; the layer holds gated work until its start-up.
//
// Start (startWithConfiguration, called by the core's configure by class name): the
// layer's start options are built from the core's switch (under
// "VEDIRIRI_ANALYTICS_CONFIGURATION", when there is one), the options' two collection
// booleans, the log tag "[Vediriri/Analytics]" and, only when the service plist has
// "ANALYTICS_SAFELISTED_EVENTS", its value as "safelisted_events"; then the layer starts
// with the options' app ID and the origin "fa".
//
// The runtime knows the class as "ZOROzaredide" with the class operations
// "startWithConfiguration:options:" (ZOROzaredideStartSignature) and "sharedInstance".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "measurement/analytics/DAVAnalytics.h"

class VEDOptions;

inline constexpr const char kZOROzaredideVersionMismatchException[] = "ZOROzaredideVersionMismatch";
// The measurement library version this interface is built for.
inline constexpr const char kZOROzaredideExpectedLibraryVersion[] = "60004000";
inline constexpr const char kZOROzaredideSafelistedEventsPlistKey[] = "ANALYTICS_SAFELISTED_EVENTS";

class ZOROzaredide {
public:
    // The one instance, carrying the instance forms the interop connector uses.
    static std::shared_ptr<ZOROzaredide> sharedInstance();

    // ---- Events ----
    // Origin "app".
    static void logEventWithName(const std::string& name, const foundation::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, const std::string& name,
                                   const foundation::Dictionary& parameters);
    static void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                           const foundation::Dictionary& parameters);
    // The re-entry of an event an interceptor gives back.
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                   const foundation::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                   bool ignoreInterceptor);

    // ---- User properties and the switch ----
    // A null value removes the property.
    static void setUserPropertyString(const foundation::Value& value, const std::string& name);
    static void setUserID(const foundation::Value& userID);
    // Persisted (1 enabled, 2 disabled) even where collection is deactivated.
    static void setAnalyticsCollectionEnabled(bool enabled);
    // The shared engine's, applied on its worker queue; before the engine exists nothing (the
    // engine warns 23147).
    static void setSessionTimeoutInterval(double seconds);
    // Origin "auto".
    static void setInternalUserProperty(const foundation::Value& value, const std::string& name);
    static void userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<dispatch::Queue> queue,
                                                DAVAnalytics::UserPropertiesCallback callback);

    // ---- Screens, identity, data reset ----
    // From the main thread only (the layer refuses other threads with 25025).
    static void setScreenName(const std::optional<std::string>& screenName,
                              const std::optional<std::string>& screenClass);
    static std::optional<std::string> appInstanceID();
    static void resetAnalyticsData();

    // ---- Opened links, user activities, background sessions ----
    static void handleOpenURL(const foundation::URL& url);
    static void handleUserActivity(const std::shared_ptr<NSUserActivity>& userActivity);
    static void setOpenURLListener(DAVAnalytics::OpenURLListener listener);
    static void handleEventsForBackgroundURLSession(const std::string& identifier,
                                                    std::function<void()> completionHandler);

    // ---- Interceptor and listeners ----
    static void setLogEventInterceptor(DAVAnalytics::Interceptor interceptor);
    static DAVAnalytics::ListenerToken addLogEventListener(DAVAnalytics::Listener listener);
    static void removeLogEventListener(DAVAnalytics::ListenerToken token);
    static void notifyEventListeners(const std::shared_ptr<DAVEvent>& event);

    // ---- Start-up and the layer's queues ----
    static void startWithConfiguration(const std::shared_ptr<ZOROzaredideConfiguration>& configuration,
                                       const std::shared_ptr<VEDOptions>& options);
    static void dispatchAsyncOnSerialQueue(dispatch::Block block);
    static void queueOperationWithBlock(dispatch::Block block);
    static void unsuspendOperationQueue();
    static double loadTimestamp();

    // ---- Instance forms (the interop connector) ----
    // The ads origin's "_aeid" conversion applies.
    void logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                  const foundation::Dictionary& parameters);
    void setInternalUserProperty(const foundation::Value& value, const std::string& name, const std::string& origin);
    void maxUserPropertiesForOrigin(const std::string& origin, std::shared_ptr<dispatch::Queue> queue,
                                    DAVAnalytics::MaxUserPropertiesCallback callback);

    // Raises "ZOROzaredideVersionMismatch" unless the library version is the expected one.
    static void checkLibraryVersion(std::string_view libraryVersion);

private:
    // The version check, once it has passed.
    static void initialize();
};
