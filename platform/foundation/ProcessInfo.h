#pragma once
// foundation::ProcessInfo: what the process knows about itself.
//
// - arguments(): the launch arguments (from /proc/self/cmdline), or those a test set.
// - environment(): the environment variables at the time of the call.
// - processName(): the executable's file name.
// - globallyUniqueString(): "<UUID>-<process id>-<16 hex digits of a counter>", unique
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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    std::string processName() const;
    int processIdentifier() const;
    std::string globallyUniqueString() const;
    OperatingSystemVersion operatingSystemVersion() const;
    bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) const;
    std::optional<std::string> machineHardwareName() const;
    bool isMainExecutableEncrypted() const;

    // nullopt returns to the real value.
    void setArgumentsForTesting(std::optional<std::vector<std::string>> arguments);
    void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
    // What uname answers from now on: a name, or nothing for a failing call; the real
    // answer comes back with resetForTesting().
    void setMachineHardwareNameForTesting(std::optional<std::string> name);
    void setMainExecutableEncryptedForTesting(std::optional<bool> encrypted);
    static void resetForTesting();

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> arguments_;
    std::optional<OperatingSystemVersion> operatingSystemVersion_;
    std::optional<std::optional<std::string>> machineHardwareName_;  // set: a test's answer
    std::optional<bool> mainExecutableEncrypted_;
};

}  // namespace foundation
