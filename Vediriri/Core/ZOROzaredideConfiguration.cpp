/*
 * Turns one boolean into an optional write to the standard user defaults and a posted
 * notification. The short setter forwards to the full one, which stores before it posts, so an
 * observer that reads the defaults while being notified finds a persisted state already in place.
 */
#include "Vediriri/Core/ZOROzaredideConfiguration.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace {

enum MeasurementEnabledState : int64_t { kMeasurementEnabledStateEnabled = 1, kMeasurementEnabledStateDisabled = 2 };

}  // namespace

std::shared_ptr<ZOROzaredideConfiguration> ZOROzaredideConfiguration::sharedInstance() {
    // A function-local static is initialised once, even when several threads make the first call
    // together, so the callers share one object.
    static const foundation::NeverDestroyed<std::shared_ptr<ZOROzaredideConfiguration>> instance(
        std::make_shared<ZOROzaredideConfiguration>());
    return *instance;
}

void ZOROzaredideConfiguration::setAnalyticsCollectionEnabled(bool analyticsCollectionEnabled) {
    setAnalyticsCollectionEnabled(analyticsCollectionEnabled, true);
}

void ZOROzaredideConfiguration::setAnalyticsCollectionEnabled(bool analyticsCollectionEnabled, bool persistSetting) {
    int64_t state = analyticsCollectionEnabled ? kMeasurementEnabledStateEnabled : kMeasurementEnabledStateDisabled;
    if (persistSetting) {
        auto defaults = foundation::UserDefaults::standardUserDefaults();
        defaults->setObject(foundation::Value(state), kZOROzaredideMeasurementEnabledStateKey);
        defaults->synchronize();
    }
    postNotificationName(kZOROzaredideConfigurationSetEnabledNotification,
                         foundation::Value(analyticsCollectionEnabled));
}

void ZOROzaredideConfiguration::postNotificationName(const std::string& name, const foundation::Value& value) {
    if (name.empty() || value.isNull()) return;
    // The poster goes out as the notification's object, so it has to be owned by a shared_ptr
    // already, as the shared instance is.
    auto self = std::static_pointer_cast<ZOROzaredideConfiguration>(shared_from_this());
    foundation::NotificationCenter::defaultCenter().post(name, foundation::Value::object(self),
                                                         foundation::Dictionary{{name, value}});
}
