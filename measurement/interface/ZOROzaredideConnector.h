#pragma once
// ZOROzaredideConnector: the analytics interop connector (ZOROzaredideInterop) that other
// libraries get from their app's component container. It decides what they may do to
// analytics (VEDConnectorUtils.h says what is refused) and drops everything else
// silently; it answers nothing.
//
// Library: at load the class registers with the core as "zevo-vivivivez" "6.0.4", with one
// lazy component for ZOROzaredideInterop that makes a new connector at every lookup (not
// cacheable), so each caller has its own listener table.
//
// - logEventWithOrigin: an allowed origin and a loggable event go to the analytics
//   layer's internal entry with the caller's origin; a "_cmp" event gets its origin's
//   campaign tag as "_cis", replacing a given one.
// - setUserPropertyWithOrigin: an allowed origin and property go to the layer's internal
//   write with that origin (a null value removes the property).
// - The conditional-user-property operations do nothing; the list answers nothing and the
//   maximum -1.
// - Listeners ("zoza" and "crash" only, one per origin): the first registration installs
//   one log-event listener with the analytics layer; for each event it hears (on
//   "DAVAnalyticsQueue"), a hidden name is ignored, an event goes to the listener of its
//   origin, or, for an "app" event without one, to every listener; its parameters are
//   simplified (simplifiedParametersFromEventParameters) on the serial
//   "com.vazuru.analytics_connector.queue", and listeners are called on the main queue.
//   The installed listener holds the connector, which lives as long as the registration.
//   The last unregistration removes the installed listener (with none installed, the layer
//   warns 25013).
//
// Threads: every operation from any thread. The listener table and the installed token are
// guarded by a lock, since registrations come on the callers' threads while the layer's
// queue reads them.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Core/VEDComponent.h"
#include "Vediriri/Core/ZOROzaredideInterop.h"
#include "measurement/analytics/DAVAnalytics.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

inline constexpr const char kZOROzaredideConnectorClassName[] = "ZOROzaredideConnector";
inline constexpr const char kZOROzaredideConnectorLibraryName[] = "zevo-vivivivez";
inline constexpr const char kZOROzaredideConnectorLibraryVersion[] = "6.0.4";
inline constexpr const char kZOROzaredideConnectorListenerQueueLabel[] = "com.vazuru.analytics_connector.queue";

class ZOROzaredideConnector : public runtime::Object, public ZOROzaredideInterop {
public:
    // The runtime class registered with the core at load (adopting VEDLibrary).
    static std::shared_ptr<runtime::Class> runtimeClassObject();
    static std::vector<std::shared_ptr<VEDComponent>> componentsToRegister();

    void setConditionalUserProperty(const runtime::Id& conditionalUserProperty) override;
    void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& clearEventName,
                                      const foundation::Dictionary& clearEventParameters) override;
    std::optional<foundation::Array> conditionalUserProperties(const std::string& origin,
                                                               const std::string& propertyNamePrefix) override;
    long maxUserProperties(const std::string& origin) override;
    void logEventWithOrigin(const std::string& origin, const std::string& name,
                            const foundation::Dictionary& parameters) override;
    void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                   const foundation::Value& value) override;
    void registerAnalyticsListener(std::shared_ptr<ZOROzaredideInteropListener> listener,
                                   const std::string& origin) override;
    void unregisterAnalyticsListenerWithOrigin(const std::string& origin) override;

    // Numbers and strings pass unchanged, measurement values become their number or string,
    // anything else is left out; keys do not change.
    foundation::Dictionary simplifiedParametersFromEventParameters(const foundation::Dictionary& parameters) const;

private:
    using Listeners = std::map<std::string, std::shared_ptr<ZOROzaredideInteropListener>>;

    // The installed log-event listener, on "DAVAnalyticsQueue".
    void eventLogged(const std::shared_ptr<DAVEvent>& event);

    dispatch::Mutex mutex_;
    std::shared_ptr<dispatch::Queue> listenerQueue_ GUARDED_BY(mutex_);    // made at the first registration, then kept
    DAVAnalytics::ListenerToken logEventListener_ GUARDED_BY(mutex_) = 0;  // 0: none installed
    std::optional<Listeners> listeners_ GUARDED_BY(mutex_);  // none before the first registration and after the last
};
