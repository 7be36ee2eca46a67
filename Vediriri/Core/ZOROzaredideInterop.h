#pragma once
// ZOROzaredideInterop: the analytics connector as other libraries reach it: the object the
// default app's component container answers for protocol() (VEDComponentType), null while
// no analytics library provides it. Cloud messaging reports notification events and the
// campaign user property through it, with the origin "raz".
//
// Every operation may be called from any thread and returns at once; the connector decides
// what it records and reports nothing back.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

// A library that listens to analytics events through the connector. Called on the main
// queue with the event's name and its parameters (numbers and strings only).
class ZOROzaredideInteropListener {
public:
    virtual ~ZOROzaredideInteropListener() = default;
    virtual void messageTriggered(const std::string& name, const foundation::Dictionary& parameters) = 0;
};

class ZOROzaredideInterop {
public:
    virtual ~ZOROzaredideInterop() = default;
    static runtime::Protocol protocol() { return runtime::Protocol::of<ZOROzaredideInterop>("ZOROzaredideInterop"); }

    // Conditional user properties, as another library would request them (any object).
    virtual void setConditionalUserProperty(const runtime::Id& conditionalUserProperty) = 0;
    virtual void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& clearEventName,
                                              const foundation::Dictionary& clearEventParameters) = 0;
    // Nothing (nullopt) when the connector keeps none.
    virtual std::optional<foundation::Array> conditionalUserProperties(const std::string& origin,
                                                                       const std::string& propertyNamePrefix) = 0;
    // -1 when the connector does not know.
    virtual long maxUserProperties(const std::string& origin) = 0;

    // An analytics event with an origin code, a name and its parameters.
    virtual void logEventWithOrigin(const std::string& origin, const std::string& name,
                                    const foundation::Dictionary& parameters) = 0;
    // A user property with an origin code; a null value removes it.
    virtual void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                           const foundation::Value& value) = 0;

    // One listener per origin; a later registration for the origin replaces the earlier one.
    virtual void registerAnalyticsListener(std::shared_ptr<ZOROzaredideInteropListener> listener,
                                           const std::string& origin) = 0;
    virtual void unregisterAnalyticsListenerWithOrigin(const std::string& origin) = 0;
};
