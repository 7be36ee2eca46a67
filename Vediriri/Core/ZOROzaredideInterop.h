#pragma once
// ZOROzaredideInterop: the analytics connector as other libraries reach it: the object the
// default app's component container answers for protocol() (VEDComponentType), null while
// no analytics library provides it. Cloud messaging reports notification events and the
// campaign user property through it, with the origin "raz".
//
// Both operations may be called from any thread and answer nothing; the connector decides
// what it records.

#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

class ZOROzaredideInterop {
public:
    virtual ~ZOROzaredideInterop() = default;
    static runtime::Protocol protocol() { return runtime::Protocol::of<ZOROzaredideInterop>("ZOROzaredideInterop"); }

    // An analytics event with an origin code, a name and its parameters.
    virtual void logEventWithOrigin(const std::string& origin, const std::string& name,
                                    const foundation::Dictionary& parameters) = 0;
    // A user property with an origin code.
    virtual void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                           const foundation::Value& value) = 0;
};
