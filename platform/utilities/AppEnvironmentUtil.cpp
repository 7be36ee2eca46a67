#include "platform/utilities/AppEnvironmentUtil.h"

#include <sys/utsname.h>

#include <fstream>
#include <mutex>

namespace utilities {
namespace {

std::mutex overridesMutex;
VZUAppEnvironmentUtil::Overrides overrides;

template <class T>
std::optional<T> overridden(std::optional<T> VZUAppEnvironmentUtil::Overrides::*field) {
    std::lock_guard lock(overridesMutex);
    return overrides.*field;
}

// VERSION_ID of /etc/os-release (quotes removed), else the kernel release.
std::string operatingSystemVersion() {
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    utsname names{};
    return uname(&names) == 0 ? names.release : "";
}

}  // namespace

bool VZUAppEnvironmentUtil::isAppExtension() {
    return overridden(&Overrides::isAppExtension).value_or(false);
}

bool VZUAppEnvironmentUtil::isSimulator() { return overridden(&Overrides::isSimulator).value_or(false); }

bool VZUAppEnvironmentUtil::isFromAppStore() { return overridden(&Overrides::isFromAppStore).value_or(false); }

std::string VZUAppEnvironmentUtil::systemVersion() {
    if (auto version = overridden(&Overrides::systemVersion)) return *version;
    static const std::string version = operatingSystemVersion();
    return version;
}

void VZUAppEnvironmentUtil::setOverridesForTesting(Overrides newOverrides) {
    std::lock_guard lock(overridesMutex);
    overrides = std::move(newOverrides);
}

}  // namespace utilities
