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
//   bool() (YES between the application's did-become-active and will-resign-active).
// - "ASIdentifierManager" (the platform's): class "sharedManager" runtime::Id(); instance
//   "isAdvertisingTrackingEnabled" bool(), "advertisingIdentifier" foundation::UUID().
// - "UIApplication" (the platform's): class "sharedApplication" runtime::Id().

#include <memory>
#include <string_view>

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

inline constexpr const char kDAVASIdentifierManagerClassName[] = "ASIdentifierManager";
inline constexpr const char kDAVASIdentifierManagerSharedManagerSelector[] = "sharedManager";
inline constexpr const char kDAVASIdentifierManagerTrackingEnabledSelector[] = "isAdvertisingTrackingEnabled";
inline constexpr const char kDAVASIdentifierManagerIdentifierSelector[] = "advertisingIdentifier";

inline constexpr const char kDAVApplicationClassName[] = "UIApplication";
inline constexpr const char kDAVApplicationSharedApplicationSelector[] = "sharedApplication";

// The shared-instance class operation of the engine, the identity and the reporter.
inline constexpr const char kDAVSharedInstanceSelector[] = "sharedInstance";

// The class of that name when it is registered and answers the class operation; else null.
std::shared_ptr<runtime::Class> DAVClassResponding(std::string_view className, std::string_view selector);
// YES when the object is there and its class answers the instance operation.
bool DAVObjectResponds(const runtime::Id& object, std::string_view selector);
// The class's "sharedInstance", or null when the class or the operation is missing.
runtime::Id DAVSharedInstanceOfClass(std::string_view className);
