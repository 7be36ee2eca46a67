// Session start, first open, app and OS updates. Nothing is reported yet: the events these
// operations log come with the event intake and the sessions.

#include "measurement/engine/DAVMeasurement.h"
#include "platform/foundation/Bundle.h"

void DAVMeasurement::reportFirstOpenOnWorkerQueue() {}

void DAVMeasurement::reportAppUpdateOnWorkerQueue() {}

void DAVMeasurement::reportOSUpdateOnWorkerQueue() {}

void DAVMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {}

void DAVMeasurement::backfillSessionNumber() {}

bool DAVMeasurement::isSessionExpired() const { return false; }

void DAVMeasurement::reportSessionStartOnWorkerQueueWithTimestamp(double, bool) {}

void DAVMeasurement::extendSession() {}

std::optional<bool> DAVMeasurement::shouldDisableAdPersonalization() {
    if (auto allowed = DAVPersistedConfig::sharedInstance()->allowPersonalizedAds()) return !allowed->boolValue();
    auto signals =
        foundation::Bundle::mainBundle()->objectForInfoDictionaryKey("VAZURU_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS");
    if (!signals) return std::nullopt;
    return signals->isNumber() ? !signals->boolValue() : false;
}
