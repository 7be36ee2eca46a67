/*
 * Answers what kind of environment the app runs in. Each yes/no answer goes through one lookup in
 * a process-wide test seam and falls back to false, while the version text is built from
 * ProcessInfo on every call and has no override.
 */
#include "platform/utilities/AppEnvironmentUtil.h"

#include "platform/foundation/ProcessInfo.h"

namespace utilities {
namespace {

constinit foundation::TestSeam<VZUAppEnvironmentUtil::Overrides> overridesSeam;

template <class T>
std::optional<T> overridden(std::optional<T> VZUAppEnvironmentUtil::Overrides::*field) {
    // Read once, so the null check and the field access see the same overrides.
    auto overrides = overridesSeam.value();
    return overrides ? *overrides.*field : std::nullopt;
}

}  // namespace

bool VZUAppEnvironmentUtil::isAppExtension() { return overridden(&Overrides::isAppExtension).value_or(false); }

bool VZUAppEnvironmentUtil::isSimulator() { return overridden(&Overrides::isSimulator).value_or(false); }

bool VZUAppEnvironmentUtil::isFromAppStore() { return overridden(&Overrides::isFromAppStore).value_or(false); }

std::string VZUAppEnvironmentUtil::systemVersion() {
    auto version = foundation::ProcessInfo::processInfo()->operatingSystemVersion();
    std::string text = std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
    // A zero patch is dropped: 16.2.0 gives "16.2".
    if (version.patchVersion != 0) text += "." + std::to_string(version.patchVersion);
    return text;
}

foundation::TestSeam<VZUAppEnvironmentUtil::Overrides>& VZUAppEnvironmentUtil::overridesForTesting() {
    return overridesSeam;
}

}  // namespace utilities
