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

    // nullopt returns to the real value.
    void setArgumentsForTesting(std::optional<std::vector<std::string>> arguments);
    void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
    static void resetForTesting();

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> arguments_;
    std::optional<OperatingSystemVersion> operatingSystemVersion_;
};

}  // namespace foundation
