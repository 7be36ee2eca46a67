// Sessions the engine starts itself, the session-number back-fill and the interval setters,
// and whether ad personalisation is off.

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVSessionReporter.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "platform/foundation/Bundle.h"
#include "platform/time/Clock.h"

using foundation::Value;

namespace {}  // namespace

// Seeds the persisted session number from the lifetime count of session-start events: with 12
// counted and a number of 0, it becomes 12. Zero stands for not yet set, so a number already
// counting is left alone. A failed query leaves the 0, and the next set-up tries again.
void DAVMeasurement::backfillSessionNumber() {
    if (!remoteConfig()->sessionNumberEnabled() || persistedConfig_->sessionNumber() != 0) return;
    auto eventAggregates = parts_.eventAggregates();
    if (!eventAggregates) return;
    foundation::Error error;
    auto aggregates = eventAggregates->eventAggregatesWithName(kSessionStartEventName, &error);
    if (!aggregates && error) {
        monitor()->logWithLevel(1, 23063, "Unable to query event aggregates. Name, error",
                                Value(DAVFormattedEventName(Value(kSessionStartEventName))), DAVErrorObject(error));
        return;
    }
    persistedConfig_->setSessionNumber(aggregates ? aggregates->lifetimeCount() : 0);
}

void DAVMeasurement::reportSessionStartOnWorkerQueueWithTimestamp(double timestamp, bool appInBackground) {
    worker_.assertCurrent();
    auto reporter = sessionReporter();
    auto database = this->database();
    if (!reporter || !database || !reporter->isSessionExpired()) return;
    // Comes before the session ID, the session number and the persisted number are read below, so
    // that they belong to the new session and not to the expired one.
    reporter->updatePropertiesForNewSessionStart();
    auto remoteConfig = DAVMeasurement::remoteConfig();
    auto monitor = DAVMeasurement::monitor();
    // Each deletion in a transaction of its own: a failure rolls back that one alone.
    const auto deleteProperty = [&](const char* name, int64_t code, const char* message) {
        (void)database->performTransaction([&] {
            foundation::Error error;
            if (parts_.userAttributes()->deleteUserAttributeWithName(name, &error)) return true;
            monitor->logWithLevel(1, code, message, DAVErrorObject(error));
            return false;
        });
    };
    if (remoteConfig->sessionIDEnabled()) {
        if (auto property = reporter->sessionIDPropertyWithTimestamp(timestamp)) {
            setUserAttributeOnWorkerQueue(property);
        }
    } else {
        deleteProperty("_sid", 23175, "Failed to delete session ID user property. Error");
    }
    // Stays empty while session numbers are switched off, so the event is created without one,
    // matching the deletion of the stored property.
    std::optional<int64_t> sessionNumber;
    if (remoteConfig->sessionNumberEnabled()) {
        if (auto property = reporter->sessionNumberProperty()) setUserAttributeOnWorkerQueue(property);
        sessionNumber = persistedConfig_->sessionNumber();
    } else {
        deleteProperty("_sno", 23176, "Failed to delete session number user property. Error");
    }
    // Created after the session's properties have been set or deleted, so they are settled before
    // the event is handed in. If no event results, those changes remain.
    auto event = DAVCreateSessionStartEvent(
        sessionNumber, appInBackground && remoteConfig->appInBackgroundParameterEnabled(), timestamp);
    if (!event) return;
    intakeFront_.handleEvent(event);
    DAVAnalytics::notifyEventListeners(event);
}

// Applies only to the session reporter present when the block runs; without one, the interval is
// not kept for later.
void DAVMeasurement::setSessionTimeoutInterval(double seconds) {
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:1430", [weakSelf, seconds] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto reporter = self->sessionReporter()) reporter->setTimeoutSessionInterval(seconds);
    });
}

// A persisted choice wins over the Info.plist default. Both say whether personalisation is
// allowed, so the answer is inverted: allowed gives false, which is stored as "_npa" 0. With
// neither present the result is empty, and the property is removed.
std::optional<bool> DAVMeasurement::shouldDisableAdPersonalization() {
    if (auto allowed = DAVPersistedConfig::sharedInstance()->allowPersonalizedAds()) return !allowed->boolValue();
    auto signals = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey(
        "VAZURU_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS");
    if (!signals) return std::nullopt;
    // Only a numeric entry can switch personalisation off. An entry of another type, such as the
    // string "NO", gives false.
    return signals->isNumber() ? !signals->boolValue() : false;
}
