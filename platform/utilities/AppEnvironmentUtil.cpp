#include "platform/utilities/AppEnvironmentUtil.h"

#include <mutex>

#include "platform/foundation/ProcessInfo.h"

namespace utilities {
namespace {

std::mutex overridesMutex;
VZUAppEnvironmentUtil::Overrides overrides;

template <class T>
std::optional<T> overridden(std::optional<T> VZUAppEnvironmentUtil::Overrides::*field) {
    std::lock_guard lock(overridesMutex);
    return overrides.*field;
}

}  // namespace

bool VZUAppEnvironmentUtil::isAppExtension() {
    return overridden(&Overrides::isAppExtension).value_or(false);
}

bool VZUAppEnvironmentUtil::isSimulator() { return overridden(&Overrides::isSimulator).value_or(false); }

bool VZUAppEnvironmentUtil::isFromAppStore() { return overridden(&Overrides::isFromAppStore).value_or(false); }

std::string VZUAppEnvironmentUtil::systemVersion() {
    auto version = foundation::ProcessInfo::processInfo()->operatingSystemVersion();
    std::string text = std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
    if (version.patchVersion != 0) text += "." + std::to_string(version.patchVersion);
    return text;
}

void VZUAppEnvironmentUtil::setOverridesForTesting(Overrides newOverrides) {
    std::lock_guard lock(overridesMutex);
    overrides = std::move(newOverrides);
}

}  // namespace utilities
