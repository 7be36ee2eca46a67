#pragma once
// What the measurement foundation asks of the libraries above it (the engine, the
// automatic reporters) and of the platform's advertising-identifier manager. None of them
// is linked: each is reached by class name through the runtime registry, so every use
// checks that the class and the operation are there first (DAVClassResponding,
// DAVObjectResponds) and takes the nil or NO answer when they are not.
//
// The classes, their operations and the signatures they are registered with:
// - "DAVMeasurement" (the engine): class "hasSharedInstance" bool(), class "sharedInstance"
//   runtime::Id(); instance "identity" runtime::Id() (the engine's DAVIdentity, or null).
// - "DAVIdentity" (the app's identifiers): class "sharedInstance" runtime::Id(); instance
//   "appIDFromDOZ", "appIDFromDiRud" and "appInstanceID" std::optional<std::string>().
// - "DAVScreenViewReporter": class "sharedInstance" runtime::Id(); instance "isAppActive"
//   bool() (YES between the application's did-become-active and will-resign-active),
//   "screenParameters" foundation::Dictionary() (the current screen's "_sn", "_sc", "_si"),
//   "setScreenName:screenClass:" void(std::optional<std::string>, std::optional<std::string>)
//   (the screen the app names itself; main thread).
// - "ASIdentifierManager" (the platform's): class "sharedManager" runtime::Id(); instance
//   "isAdvertisingTrackingEnabled" bool(), "advertisingIdentifier" foundation::UUID().
// - "UIApplication" (the platform's): class "sharedApplication" runtime::Id().
// - "DAVAnalytics": class "logInternalEventWithOrigin:name:parameters:"
//   void(std::string, std::string, foundation::Dictionary): logs an internal event on the
//   app's event road (error events use it with origin "auto" and name "_err").
// - "ZOROzaredide" (the public analytics interface): only its presence is asked.
// - "DAVPBEvent", "DAVPBEventParam", "DAVPBUserAttribute" (the upload messages): class
//   "messageClass" const NANOMessageClass*(); fields are reached with the NANO accessors
//   by index, the tag minus one:
//     Event: 0 repeated EventParam, 1 name, 2 time (int64 ms), 3 previous time (int64 ms),
//       4 int32 (never touched);
//     EventParam: 0 name, 1 string value, 2 int64 value, 3 float value (never used),
//       4 double value;
//     UserAttribute: 0 set time (int64 ms), 1 name, 2 string value, 3 int64 value,
//       4 float value (never written), 5 double value.

#include <memory>
#include <string>
#include <string_view>

#include "nano/NANOAccessors.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassRegistry.h"

inline constexpr const char kDAVMeasurementClassName[] = "DAVMeasurement";
inline constexpr const char kDAVMeasurementHasSharedInstanceSelector[] = "hasSharedInstance";
inline constexpr const char kDAVMeasurementIdentitySelector[] = "identity";

inline constexpr const char kDAVIdentityClassName[] = "DAVIdentity";
inline constexpr const char kDAVIdentityAppIDFromDOZSelector[] = "appIDFromDOZ";
inline constexpr const char kDAVIdentityAppIDFromDiRudSelector[] = "appIDFromDiRud";
inline constexpr const char kDAVIdentityAppInstanceIDSelector[] = "appInstanceID";

inline constexpr const char kDAVScreenViewReporterClassName[] = "DAVScreenViewReporter";
inline constexpr const char kDAVScreenViewReporterIsAppActiveSelector[] = "isAppActive";
inline constexpr const char kDAVScreenViewReporterScreenParametersSelector[] = "screenParameters";
inline constexpr const char kDAVScreenViewReporterSetScreenNameSelector[] = "setScreenName:screenClass:";

inline constexpr const char kDAVASIdentifierManagerClassName[] = "ASIdentifierManager";
inline constexpr const char kDAVASIdentifierManagerSharedManagerSelector[] = "sharedManager";
inline constexpr const char kDAVASIdentifierManagerTrackingEnabledSelector[] = "isAdvertisingTrackingEnabled";
inline constexpr const char kDAVASIdentifierManagerIdentifierSelector[] = "advertisingIdentifier";

inline constexpr const char kDAVApplicationClassName[] = "UIApplication";
inline constexpr const char kDAVApplicationSharedApplicationSelector[] = "sharedApplication";

inline constexpr const char kDAVAnalyticsClassName[] = "DAVAnalytics";
inline constexpr const char kDAVAnalyticsLogInternalEventSelector[] = "logInternalEventWithOrigin:name:parameters:";
inline constexpr const char kDAVAnalyticsInterfaceClassName[] = "ZOROzaredide";

inline constexpr const char kDAVPBEventClassName[] = "DAVPBEvent";
inline constexpr const char kDAVPBEventParamClassName[] = "DAVPBEventParam";
inline constexpr const char kDAVPBUserAttributeClassName[] = "DAVPBUserAttribute";
inline constexpr const char kDAVMessageClassSelector[] = "messageClass";

// Field indexes of the upload messages (see above).
enum DAVPBEventIndex : int32_t { kDAVPBEventParams, kDAVPBEventName, kDAVPBEventTime, kDAVPBEventPreviousTime };
enum DAVPBEventParamIndex : int32_t {
    kDAVPBEventParamName,
    kDAVPBEventParamString,
    kDAVPBEventParamInt64,
    kDAVPBEventParamFloat,
    kDAVPBEventParamDouble
};
enum DAVPBUserAttributeIndex : int32_t {
    kDAVPBUserAttributeSetTime,
    kDAVPBUserAttributeName,
    kDAVPBUserAttributeString,
    kDAVPBUserAttributeInt64,
    kDAVPBUserAttributeFloat,
    kDAVPBUserAttributeDouble
};

// The shared-instance class operation of the engine, the identity and the reporter.
inline constexpr const char kDAVSharedInstanceSelector[] = "sharedInstance";

// The class of that name when it is registered and answers the class operation; else null.
std::shared_ptr<runtime::Class> DAVClassResponding(std::string_view className, std::string_view selector);
// YES when the object is there and its class answers the instance operation.
bool DAVObjectResponds(const runtime::Id& object, std::string_view selector);
// The class's "sharedInstance", or null when the class or the operation is missing.
runtime::Id DAVSharedInstanceOfClass(std::string_view className);

// Logs an internal event on the app's event road through the "DAVAnalytics" sink; nothing
// while the sink is not registered.
void DAVLogInternalEvent(const std::string& origin, const std::string& name, foundation::Dictionary parameters);

// The message class registered under that name, or null.
const NANOMessageClass* DAVMessageClassNamed(std::string_view className);
// A new, empty message of that class, or null when no such class is registered.
NANOMessage DAVNewMessageOfClass(std::string_view className);
