// The app-update ("_au") and OS-update ("_ou") events: the version at this run against the
// one persisted at the previous run, each change reported once.

#include "measurement/engine/DAVEnvironmentInfo.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVValue.h"

namespace {

// Persists the current version when it differs from the previous one (none counts as
// different) and, when there was a previous one, logs the update event with it.
void reportVersionChange(const std::optional<std::string>& previous, const std::optional<std::string>& current,
                         const std::function<void(const std::optional<std::string>&)>& persist, const char* eventName,
                         const char* previousVersionParameter) {
    if (previous && previous == current) return;
    persist(current);
    if (!previous || previous->empty()) return;  // a first launch records the version without an event
    DAVLogInternalEvent("auto", eventName,
                        {{previousVersionParameter, DAVValueObject(DAVValue::initWithString(*previous))}});
}

}  // namespace

void DAVMeasurement::reportAppUpdateOnWorkerQueue() {
    worker_.assertCurrent();
    auto identity = this->identity();
    if (!identity) return;
    reportVersionChange(
        persistedConfig_->appVersion(), identity->appVersion(),
        [this](const auto& version) { persistedConfig_->setAppVersion(version); }, "_au", "_pv");
}

void DAVMeasurement::reportOSUpdateOnWorkerQueue() {
    worker_.assertCurrent();
    reportVersionChange(
        persistedConfig_->osVersion(), DAVEnvironmentInfo::sharedInstance()->deviceOSVersion(),
        [this](const auto& version) { persistedConfig_->setOSVersion(version); }, "_ou", "_po");
}
