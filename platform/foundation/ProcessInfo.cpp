/*
 * Answers questions about the running process from /proc, the environment, uname and a fixed
 * platform version. Four of the answers can be replaced through file-level seams, which their
 * getters ask first, falling back to the real or built-in answer when no value is installed. The
 * seams are shared by the whole process, so an installed value shows in every ProcessInfo object
 * until it is cleared.
 */
#include "platform/foundation/ProcessInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/UUID.h"

extern char** environ;

namespace foundation {
namespace {

constexpr OperatingSystemVersion kPlatformVersion{15, 0, 0};

constinit TestSeam<std::vector<std::string>> argumentsSeam;
constinit TestSeam<OperatingSystemVersion> operatingSystemVersionSeam;
constinit TestSeam<std::optional<std::string>> machineHardwareNameSeam;
constinit TestSeam<bool> mainExecutableEncryptedSeam;

std::vector<std::string> launchArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    // Each argument ends with a NUL: "app\0\0-x\0" gives "app", "" and "-x", so empty arguments
    // keep their place. A file that cannot be opened leaves the content empty and gives no
    // arguments.
    while (start < content.size()) {
        size_t end = content.find('\0', start);
        if (end == std::string::npos) end = content.size();
        arguments.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::string processNameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t randomStart() {
    uint64_t value;
    secureRandomBytes(&value, sizeof value);
    // The shift leaves a start below 2^48, so the 64-bit counter has at least 2^64 - 2^48 steps
    // before it wraps.
    return value >> 16;  // leaves room to count up without wrapping
}

}  // namespace

std::shared_ptr<ProcessInfo> ProcessInfo::processInfo() {
    static const NeverDestroyed<std::shared_ptr<ProcessInfo>> shared(std::make_shared<ProcessInfo>());
    return *shared;
}

std::vector<std::string> ProcessInfo::arguments() const {
    if (auto arguments = argumentsSeam.value()) return std::move(*arguments);
    return launchArguments();
}

std::map<std::string, std::string> ProcessInfo::environment() const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        // Split at the first "=", so "A=b=c" gives "A" the value "b=c". emplace() keeps the first
        // entry when a name occurs twice.
        variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

std::string ProcessInfo::processNameForTesting() const {
    char path[4096];
    // readlink() does not terminate the text, so the string is built from the returned length. On
    // failure the first launch argument is used, read directly so that installed test arguments do
    // not change the name.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) return processNameOf(std::string(path, size_t(length)));
    auto launch = launchArguments();
    return launch.empty() ? std::string() : processNameOf(launch.front());
}

int ProcessInfo::processIdentifier() const { return int(getpid()); }

std::string ProcessInfo::globallyUniqueStringForTesting() const {
    static std::atomic<uint64_t> counter{randomStart()};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "-%d-%016" PRIX64, processIdentifier(), counter.fetch_add(1));
    return UUID().UUIDString() + suffix;
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() const {
    return operatingSystemVersionSeam.value().value_or(kPlatformVersion);
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) const {
    // Compared by major, then minor, then patch number: 15.0.0 is at least 14.9.9 but not at least
    // 15.0.1.
    return operatingSystemVersion() >= version;
}

std::optional<std::string> ProcessInfo::machineHardwareName() const {
    // Two optionals are nested here: the outer one says whether a test installed an answer, the
    // inner one is that answer. An installed nullopt is therefore returned as a failed call and
    // does not fall through to uname().
    if (auto name = machineHardwareNameSeam.value()) return std::move(*name);
    utsname name{};
    if (uname(&name) != 0) return std::nullopt;
    return std::string(name.machine);
}

bool ProcessInfo::isMainExecutableEncrypted() const {
    // ELF carries no encryption information: only a test's answer can say YES.
    return mainExecutableEncryptedSeam.value().value_or(false);
}

TestSeam<std::vector<std::string>>& ProcessInfo::argumentsForTesting() { return argumentsSeam; }
TestSeam<OperatingSystemVersion>& ProcessInfo::operatingSystemVersionForTesting() { return operatingSystemVersionSeam; }
TestSeam<std::optional<std::string>>& ProcessInfo::machineHardwareNameForTesting() { return machineHardwareNameSeam; }
TestSeam<bool>& ProcessInfo::mainExecutableEncryptedForTesting() { return mainExecutableEncryptedSeam; }

void ProcessInfo::resetForTesting() {
    argumentsSeam.clear();
    operatingSystemVersionSeam.clear();
    machineHardwareNameSeam.clear();
    mainExecutableEncryptedSeam.clear();
}

}  // namespace foundation
