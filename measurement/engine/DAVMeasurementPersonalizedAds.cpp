// The personalised-ads user property "_npa", kept in step with the app's choice.

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVError.h"
#include "platform/time/Clock.h"

namespace {

constexpr const char kPersonalizedAdsProperty[] = "_npa";

}  // namespace

// Maps the three answers of shouldDisableAdPersonalization() to stored state: true becomes 1,
// false becomes 0, and no answer deletes the property. startMeasurementOnWorkerQueue() calls this
// even after a failed set-up, so a missing attributes table just ends it.
void DAVMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {
    if (!remoteConfig()->personalizedAdsFeatureEnabled()) return;
    worker_.assertCurrent();
    auto userAttributes = parts_.userAttributes();
    if (!userAttributes) return;
    auto monitor = DAVMeasurement::monitor();
    foundation::Error error;
    auto stored = userAttributes->userAttributeWithName(kPersonalizedAdsProperty, &error);
    // An empty result without an error only means that nothing is stored yet. With an error the
    // stored state is unknown, so nothing is written or deleted.
    if (!stored && error) {
        monitor->logWithLevel(1, 23172, "Unable to read personalized ads user property. Error", DAVErrorObject(error));
        return;
    }
    const auto wanted = shouldDisableAdPersonalization();
    if (!wanted) {
        if (!stored) return;
        foundation::Error deleteError;
        if (userAttributes->deleteUserAttributeWithName(kPersonalizedAdsProperty, &deleteError)) {
            monitor->logWithLevel(4, 23180, "No value set for personalized ads. Removing user property.");
        } else if (deleteError) {
            monitor->logWithLevel(1, 23173, "Unable to remove personalized ads user property in the database. Error",
                                  DAVErrorObject(deleteError));
        }
        return;
    }
    const int64_t value = *wanted ? 1 : 0;
    // An equal value is left alone, since a start can run this twice. Stored 1 with wanted true
    // returns here; stored 0 is replaced by 1 under the current time.
    if (stored && stored->value() && stored->value()->int64Value() == value) return;
    setUserAttributeOnWorkerQueue(DAVUserAttribute::initWithOrigin(
        "auto", kPersonalizedAdsProperty, DAVValue::initWithInt64(value), foundation::Clock::current()->now()));
}
