#pragma once
// foundation::ProcessInfo: what the process knows about itself.
//
// - arguments(): the launch arguments (from /proc/self/cmdline), or those a test installed.
// - environment(): the environment variables at the time of the call.
// - processNameForTesting(): the executable's file name.
// - globallyUniqueStringForTesting(): "<UUID>-<process id>-<16 hex digits of a counter>", unique
//   across processes and calls.
// - operatingSystemVersion(): a fixed version (the platform version this system targets),
//   which a test can replace.
// - machineHardwareName(): the machine field of uname ("x86_64", or what a test set);
//   nothing when the call fails (or a test says it does).
// - isMainExecutableEncrypted(): whether the main executable's code is encrypted, as an
//   app store's distribution encrypts it; executables here never are (NO), unless a test
//   says otherwise.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ScopedOverride.h"

namespace foundation {

struct OperatingSystemVersion {
    long majorVersion = 0;
    long minorVersion = 0;
    long patchVersion = 0;
    auto operator<=>(const OperatingSystemVersion&) const = default;
};

class ProcessInfo {
public:
    static std::shared_ptr<ProcessInfo> processInfo();

    std::vector<std::string> arguments() const;
    std::map<std::string, std::string> environment() const;
    std::string processNameForTesting() const;
    int processIdentifier() const;
    std::string globallyUniqueStringForTesting() const;
    OperatingSystemVersion operatingSystemVersion() const;
    bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) const;
    std::optional<std::string> machineHardwareName() const;
    bool isMainExecutableEncrypted() const;

    // Test seams (ScopedOverride.h), cleared by resetForTesting() (foundation's reset):
    // while a value is installed, the process reports it instead of the real one. The
    // machine hardware name is what uname answers: a name, or nothing for a failing call.
    static TestSeam<std::vector<std::string>>& argumentsForTesting();
    static TestSeam<OperatingSystemVersion>& operatingSystemVersionForTesting();
    static TestSeam<std::optional<std::string>>& machineHardwareNameForTesting();
    static TestSeam<bool>& mainExecutableEncryptedForTesting();
    static void resetForTesting();
};

}  // namespace foundation
