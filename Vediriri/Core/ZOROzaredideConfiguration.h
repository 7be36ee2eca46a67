#pragma once
// ZOROzaredideConfiguration: the process-wide switch that turns analytics collection on
// or off. Setting it stores, when asked to persist, 1 (enabled) or 2 (disabled) as a
// 64-bit integer under "/vazuru/measurement/measurement_enabled_state" in the standard
// user defaults (synchronised at once), and always posts
// "ZOROzaredideConfigurationSetEnabledNotification" with the switch as object and
// {that name: boolean} as user info, synchronously on the calling thread. It keeps no
// state of its own.
//
// The analytics start operation, reached by class name ("ZOROzaredide"), takes the
// shared switch and the default app's options with ZOROzaredideStartSignature.

#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

class VEDOptions;

inline constexpr const char kZOROzaredideConfigurationSetEnabledNotification[] =
    "ZOROzaredideConfigurationSetEnabledNotification";
inline constexpr const char kZOROzaredideMeasurementEnabledStateKey[] = "/vazuru/measurement/measurement_enabled_state";

class ZOROzaredideConfiguration : public runtime::Object {
public:
    static std::shared_ptr<ZOROzaredideConfiguration> sharedInstance();

    void setAnalyticsCollectionEnabled(bool analyticsCollectionEnabled);  // persisting
    void setAnalyticsCollectionEnabled(bool analyticsCollectionEnabled, bool persistSetting);
    // Posts the name with this object and {name: value}; nothing for an empty name or a null value.
    void postNotificationName(const std::string& name, const foundation::Value& value);
};

// "+[ZOROzaredide startWithConfiguration:options:]", reached by class name.
inline constexpr const char kZOROzaredideClassName[] = "ZOROzaredide";
inline constexpr const char kZOROzaredideStartSelector[] = "startWithConfiguration:options:";
using ZOROzaredideStartSignature = void(std::shared_ptr<ZOROzaredideConfiguration>, std::shared_ptr<VEDOptions>);
