/*
 * Fronts the analytics layer with static operations that run the version check in initialize and
 * then hand their arguments on, so a mismatched library stops the caller before the layer is
 * reached. Public events and user properties meet one more gate, the configured default app.
 * Start-up alone assembles something of its own: an option dictionary gathered from the
 * configuration, the options and the service plist. The instance forms rely on the check made when
 * the instance was obtained. The state held here is the flag for a passed check and that one
 * instance.
 */
#include "measurement/interface/ZOROzaredide.h"

#include <atomic>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/Core/VEDOptions.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"

namespace {

using foundation::Value;

constexpr const char kZOROzaredideSharedInstanceSelector[] = "sharedInstance";

// The runtime's view of the class: the core starts analytics through it.
const runtime::LoadHook registerZOROzaredide([] {
    auto cls = std::make_shared<runtime::Class>(kZOROzaredideClassName);
    // The signature type is a shared name because a caller that finds the class by text gets no
    // help from the compiler in matching argument types.
    cls->addClassMethod<ZOROzaredideStartSignature>(
        kZOROzaredideStartSelector,
        [](std::shared_ptr<ZOROzaredideConfiguration> configuration, std::shared_ptr<VEDOptions> options) {
            ZOROzaredide::startWithConfiguration(configuration, options);
        });
    cls->addClassMethod<std::shared_ptr<ZOROzaredide>()>(kZOROzaredideSharedInstanceSelector,
                                                         [] { return ZOROzaredide::sharedInstance(); });
    // Registered last, so that a lookup finds the class with both operations already in place.
    runtime::registerClass(cls);
});

}  // namespace

void ZOROzaredide::checkLibraryVersion(std::string_view libraryVersion) {
    // The text must be equal. Versions are not ordered, so a newer library is refused just as an
    // older one is.
    if (libraryVersion == kZOROzaredideExpectedLibraryVersion) return;
    throw foundation::Exception(
        kZOROzaredideVersionMismatchException,
        foundation::format("Vazuru Analytics for Vediriri version (%@) does not match with Vazuru Zod Azevazirodo (%@) "
                           "version. Please update.",
                           std::string(kZOROzaredideExpectedLibraryVersion), std::string(libraryVersion)));
}

// Costs one atomic load once the check has passed. Threads that arrive together before that may
// each run the check, which does no harm because it only compares two strings.
void ZOROzaredide::initialize() {
    static std::atomic<bool> checked{false};  // trivially destructible: safe while the process exits
    if (checked.load(std::memory_order_acquire)) return;
    checkLibraryVersion(kDAVLibraryVersionString);
    // The store must follow the check. Set any earlier, the flag would let later calls through
    // after a mismatch had been raised once.
    checked.store(true, std::memory_order_release);
}

std::shared_ptr<ZOROzaredide> ZOROzaredide::sharedInstance() {
    // Comes ahead of the static, so a mismatch throws before an instance is made or handed out.
    initialize();
    static const foundation::NeverDestroyed<std::shared_ptr<ZOROzaredide>> instance(std::make_shared<ZOROzaredide>());
    return *instance;
}

// ---- Events ----

void ZOROzaredide::logEventWithName(const std::string& name, const foundation::Dictionary& parameters) {
    logEventWithOrigin("app", name, parameters);
}

void ZOROzaredide::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const foundation::Dictionary& parameters) {
    // The version check precedes the app check, so a mismatch is raised even for an event that
    // would have been dropped.
    initialize();
    // A dropped event is not stored: configuring the app later does not bring it back, and the
    // caller gets no sign beyond the monitor's message.
    if (!VAVIze::isDefaultAppConfigured()) {
        DAVMeasurement::monitor()->logWithLevel(4, 25018, "Event not logged. Call +[VAVIze configure]",
                                                Value(DAVFormattedEventName(Value(name))));
        return;
    }
    DAVAnalytics::logEventWithOrigin(origin, name, parameters);
}

void ZOROzaredide::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const foundation::Dictionary& parameters) {
    // The interop connector's events come this way, already filtered and tagged by it.
    initialize();
    DAVAnalytics::logInternalEventWithOrigin(origin, name, parameters);
}

void ZOROzaredide::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const foundation::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
    // There is no configured-app gate here, unlike in the three-argument form, so an event given
    // back by an interceptor is not dropped at this point.
    initialize();
    DAVAnalytics::logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                     ignoreInterceptor);
}

// ---- User properties and the switch ----

void ZOROzaredide::setUserPropertyString(const Value& value, const std::string& name) {
    initialize();
    // The gate also stops a removal, since that arrives as a null value.
    if (!VAVIze::isDefaultAppConfigured()) {
        DAVMeasurement::monitor()->logWithLevel(4, 25019, "User property not set. Call +[VAVIze configure]",
                                                Value(DAVFormattedUserPropertyName(Value(name))));
        return;
    }
    DAVAnalytics::setUserPropertyString(value, name);
}

void ZOROzaredide::setUserID(const Value& userID) {
    initialize();
    DAVAnalytics::setUserID(userID);
}

void ZOROzaredide::setAnalyticsCollectionEnabled(bool enabled) {
    initialize();
    DAVAnalytics::setAnalyticsEnabled(enabled, true);
}

void ZOROzaredide::setSessionTimeoutInterval(double seconds) {
    initialize();
    // Goes to the engine itself and not through DAVAnalytics. When there is no engine the interval
    // is not remembered here, so it has to be set again once one exists.
    if (auto engine = DAVMeasurement::sharedInstance()) engine->setSessionTimeoutInterval(seconds);
}

void ZOROzaredide::setInternalUserProperty(const Value& value, const std::string& name) {
    initialize();
    DAVAnalytics::setInternalUserProperty(value, name);
}

void ZOROzaredide::userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<dispatch::Queue> queue,
                                                   DAVAnalytics::UserPropertiesCallback callback) {
    initialize();
    // Queue and callback were taken by value, so moving them hands over this function's own copies
    // without copying again.
    DAVAnalytics::userPropertiesIncludingInternal(includingInternal, std::move(queue), std::move(callback));
}

// ---- Screens, identity, data reset ----

void ZOROzaredide::setScreenName(const std::optional<std::string>& screenName,
                                 const std::optional<std::string>& screenClass) {
    initialize();
    DAVAnalytics::setScreenName(screenName, screenClass);
}

std::optional<std::string> ZOROzaredide::appInstanceID() {
    initialize();
    return DAVAnalytics::appInstanceID();
}

void ZOROzaredide::resetAnalyticsData() {
    initialize();
    DAVAnalytics::resetAnalyticsData();
}

// ---- Opened links, user activities, background sessions ----

void ZOROzaredide::handleOpenURL(const foundation::URL& url) {
    initialize();
    DAVAnalytics::handleOpenURL(url);
}

void ZOROzaredide::handleUserActivity(const std::shared_ptr<NSUserActivity>& userActivity) {
    initialize();
    DAVAnalytics::handleUserActivity(userActivity);
}

void ZOROzaredide::setOpenURLListener(DAVAnalytics::OpenURLListener listener) {
    initialize();
    DAVAnalytics::setOpenURLListener(std::move(listener));
}

void ZOROzaredide::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                       std::function<void()> completionHandler) {
    initialize();
    DAVAnalytics::handleEventsForBackgroundURLSession(identifier, std::move(completionHandler));
}

// ---- Interceptor and listeners ----

void ZOROzaredide::setLogEventInterceptor(DAVAnalytics::Interceptor interceptor) {
    initialize();
    DAVAnalytics::setLogEventInterceptor(std::move(interceptor));
}

DAVAnalytics::ListenerToken ZOROzaredide::addLogEventListener(DAVAnalytics::Listener listener) {
    initialize();
    // The caller must keep the token, since it is what removeLogEventListener takes. The connector
    // reserves 0 to mean that it has no listener added.
    return DAVAnalytics::addLogEventListener(std::move(listener));
}

void ZOROzaredide::removeLogEventListener(DAVAnalytics::ListenerToken token) {
    initialize();
    DAVAnalytics::removeLogEventListener(token);
}

void ZOROzaredide::notifyEventListeners(const std::shared_ptr<DAVEvent>& event) {
    initialize();
    DAVAnalytics::notifyEventListeners(event);
}

// ---- Start-up and the layer's queues ----

void ZOROzaredide::startWithConfiguration(const std::shared_ptr<ZOROzaredideConfiguration>& configuration,
                                          const std::shared_ptr<VEDOptions>& options) {
    // A key is left out when its source is missing, so a setting nobody gave is not passed on as
    // false.
    initialize();
    foundation::Dictionary startOptions;
    if (configuration) startOptions[kDAVAnalyticsConfiguration] = Value::object(configuration);
    if (options) {
        // The two booleans travel side by side and are not reconciled here; whatever pair the
        // options hold reaches the layer.
        startOptions[kDAVIsAnalyticsCollectionDeactivated] = Value(options->isAnalyticsCollectionDeactivated());
        startOptions[kDAVIsAnalyticsCollectionEnabled] = Value(options->isAnalyticsCollectionEnabled());
    }
    startOptions[kDAVMonitorLogTagOptionKey] = Value(kVEDLoggerAnalytics);
    // Either the plist or the entry in it may be absent, and in both cases the key is left out. A
    // value that is found is passed on as it stands, without a look at its type.
    if (auto plist = VEDOptions::defaultOptionsDictionary()) {
        if (auto found = plist->find(kZOROzaredideSafelistedEventsPlistKey); found != plist->end()) {
            startOptions[kDAVSafelistedEventsOptionKey] = found->second;
        }
    }
    // Without options (the core always has some) the app ID is empty and no engine is made.
    const std::string appID = options ? options->vazuruAppID().value_or("") : "";
    // Comes last because the layer receives the options in this one call. Options that hold no app
    // ID give the same empty string as no options at all.
    DAVAnalytics::startWithAppID(appID, kDAVZodAzevazirodoOriginVediriri, startOptions);
}

void ZOROzaredide::dispatchAsyncOnSerialQueue(dispatch::Block block) {
    initialize();
    DAVAnalytics::dispatchAsyncOnSerialQueue(std::move(block));
}

void ZOROzaredide::queueOperationWithBlock(dispatch::Block block) {
    initialize();
    DAVAnalytics::queueOperationWithBlock(std::move(block));
}

void ZOROzaredide::unsuspendOperationQueue() {
    initialize();
    DAVAnalytics::unsuspendOperationQueue();
}

double ZOROzaredide::loadTimestamp() {
    // Even this plain read can throw, because the version check comes first here too.
    initialize();
    return DAVAnalytics::loadTimestamp();
}

// ---- Instance forms ----

void ZOROzaredide::logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                            const foundation::Dictionary& parameters) {
    // The instance forms do not call initialize: sharedInstance has run the check before handing
    // the instance out.
    DAVAnalytics::sharedInstance()->logInternalEventWithOriginNameParameters(origin, name, parameters);
}

void ZOROzaredide::setInternalUserProperty(const Value& value, const std::string& name, const std::string& origin) {
    // Differs from the static overload by naming the origin. The connector applies its own origin
    // and name rules before calling this one.
    DAVAnalytics::sharedInstance()->setInternalUserProperty(value, name, origin);
}

void ZOROzaredide::maxUserPropertiesForOrigin(const std::string& origin, std::shared_ptr<dispatch::Queue> queue,
                                              DAVAnalytics::MaxUserPropertiesCallback callback) {
    // The connector does not use this for its own maxUserProperties, which answers with a
    // constant.
    DAVAnalytics::sharedInstance()->maxUserPropertiesForOrigin(origin, std::move(queue), std::move(callback));
}
