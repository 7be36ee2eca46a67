/*
 * Answers questions about the device and its settings from one shared object, made on the first
 * request and kept until the test reset releases it. Only the hardware model is remembered, under
 * the object's lock; the system version, language and time zone are asked of the platform at each
 * call, so a changed setting shows at once.
 */
#include "measurement/engine/DAVEnvironmentInfo.h"

#include <cctype>
#include <cerrno>
#include <system_error>

#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/foundation/TimeZone.h"
#include "platform/uikit/UIDevice.h"

namespace {

// Never destroyed: bundles may be built while the process exits.
foundation::SharedInstance<DAVEnvironmentInfo>& sharedEnvironmentInfo() {
    static foundation::NeverDestroyed<foundation::SharedInstance<DAVEnvironmentInfo>> shared;
    return *shared;
}

}  // namespace

std::shared_ptr<DAVEnvironmentInfo> DAVEnvironmentInfo::sharedInstance() {
    return sharedEnvironmentInfo().get([] { return std::make_shared<DAVEnvironmentInfo>(); });
}

std::string DAVEnvironmentInfo::deviceModel() {
    dispatch::MutexLock lock(mutex_);
    if (!deviceModel_) {
        // A failed read is kept as an empty string, not as an unset optional, so later calls
        // neither read nor log again.
        deviceModel_ = DAVAEU::deviceModel().value_or("");
        if (deviceModel_->empty()) {
            DAVMeasurementMonitor()->logWithLevel(
                1, 14000, "Failed to get device model",
                foundation::Value(std::error_code(errno, std::generic_category()).message()));
        }
    }
    return *deviceModel_;
}

std::string DAVEnvironmentInfo::deviceOSVersion() const { return uikit::UIDevice::currentDevice()->systemVersion(); }

std::optional<std::string> DAVEnvironmentInfo::userDefaultLanguage() const {
    const auto languages = foundation::Locale::preferredLanguages();
    if (languages.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 14001, "Failed to get preferred language");
        return std::nullopt;
    }
    std::string language = languages.front();
    // The cast matters because tolower is undefined for negative char values. "en-US" becomes
    // "en-us".
    for (char& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
    return language;
}

int DAVEnvironmentInfo::timeZoneOffsetMinutes() const {
    // West of GMT the result is negative: -12600 seconds give -210.
    return int(foundation::TimeZone::local().secondsFromGMT(foundation::Date::now()) / 60);
}

void DAVEnvironmentInfo::resetForTesting() { sharedEnvironmentInfo().release(); }
