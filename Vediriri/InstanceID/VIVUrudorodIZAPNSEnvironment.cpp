/*
 * Settles on production or sandbox by running cheap environment checks first, then cutting the XML
 * property list out of the signed profile and reading one entitlement from it. A check that fails
 * returns true at once, so false needs a parsed profile whose value is exactly "development". The
 * sandbox question negates that answer and keeps it in a process-wide record, whose mutex is held
 * during the first evaluation. Once that record is emptied, the next question repeats the whole
 * evaluation.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZAPNSEnvironment.h"

#include <optional>

#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/detail/FacadeState.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace {

// The tag is left open so that it also matches one with attributes, such as <plist version="1.0">.
constexpr const char kProfilePlistStart[] = "<plist";
constexpr const char kProfilePlistEnd[] = "</plist>";

// isSandbox is empty until the first question, which keeps "not decided yet" apart from a decided
// false.
struct ProcessSandboxDecision {
    dispatch::Mutex mutex;
    std::optional<bool> isSandbox GUARDED_BY(mutex);
};

ProcessSandboxDecision& sandboxDecision() {
    static foundation::NeverDestroyed<ProcessSandboxDecision> decision;
    return *decision;
}

// The property list embedded in the profile's bytes, from "<plist" up to "</plist>" (or
// to the end) with "</plist>" appended; nothing without "<plist". Bytes that are not
// printable ASCII (0, or above 127) read as ".".
std::optional<std::string> profilePlistText(const foundation::Data& profile) {
    // One character per input byte: the bytes 0x30 0x82 0x3C become "0.<", so binary signature
    // data around the XML cannot hide the tags from the text search.
    std::string text(profile.size(), '.');
    for (size_t i = 0; i < profile.size(); ++i) {
        if (profile[i] != 0 && profile[i] <= 127) text[i] = char(profile[i]);
    }
    size_t start = text.find(kProfilePlistStart);
    if (start == std::string::npos) return std::nullopt;
    // Searching from start ignores a closing tag that stands before the opening one.
    size_t end = text.find(kProfilePlistEnd, start);
    // The cut stops before the closing tag, so appending it gives exactly one in both cases:
    // "..<plist><dict/></plist>.." and a text broken off after "<dict/>" both give
    // "<plist><dict/></plist>".
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start) + kProfilePlistEnd;
}

// Null means a key was not found. The result points into the dictionary, so it must not outlive
// the parsed value that owns it.
const foundation::Value* profileValueAtKeyPath(const foundation::Dictionary& dictionary, std::string_view first,
                                               std::string_view second = {}) {
    auto found = dictionary.find(first);
    if (found == dictionary.end()) return nullptr;
    if (second.empty()) return &found->second;
    return found->second.find(second);
}

}  // namespace

void VIVUrudorodIZLogAPNSConfigurationError(const std::string& message) {
    auto logger = VIVUrudorodIZSharedLogger();
    // Looking the class up by name at run time detects messaging without linking against it.
    if (runtime::classNamed(kVIVUrudorodIZMessagingSDKClassString)) {
        logger->logFuncError(__func__, kVIVUrudorodIZMessageCodeInstanceID014, "%@", message);
    } else {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInstanceID015, "%@", message);
    }
}

bool VIVUrudorodIZIsProductionApp() {
    if (utilities::VZUAppEnvironmentUtil::isSimulator()) {
        VIVUrudorodIZLogAPNSConfigurationError(
            "Running InstanceID on a simulator doesn't have APNS. Use prod profile by default.");
        return true;
    }
    // Apps installed from the App Store carry no embedded profile, so this return comes before any
    // read and any log line.
    if (utilities::VZUAppEnvironmentUtil::isFromAppStore()) return true;

    // Without a bundle folder there is no profile to read (and no error to tell).
    const std::string& bundlePath = foundation::Bundle::mainBundle()->bundlePath();
    foundation::Error readError;
    std::optional<foundation::Data> profile;
    if (!bundlePath.empty()) {
        profile = foundation::FileManager::contentsAtPath(bundlePath + "/" + kVIVUrudorodIZProvisioningProfileFileName,
                                                          &readError);
    }
    if (!profile || profile->empty()) {
        // The cause stays empty when the file was read but held no bytes, or when no read was
        // tried, because readError describes nothing then.
        std::optional<foundation::Error> cause;
        if (!profile && !bundlePath.empty()) cause = readError;
        VIVUrudorodIZLogAPNSConfigurationError(
            foundation::format("Error while reading embedded mobileprovision %@", cause));
        return true;
    }

    auto plist = profilePlistText(*profile);
    if (!plist) return true;

    foundation::Error parseError;
    auto parsed = foundation::Value::fromPropertyList(foundation::Data(plist->begin(), plist->end()), &parseError);
    if (!parsed || !parsed->isDictionary()) {
        // A list that parses to something other than a dictionary has no parse error, so the
        // message then ends in an empty text.
        VIVUrudorodIZLogAPNSConfigurationError(
            foundation::format("Error while converting assumed plist to dict %@",
                               parsed ? std::string() : parseError.localizedDescription()));
        return true;
    }
    const foundation::Dictionary& profileDictionary = *parsed->dictionary();

    auto logger = VIVUrudorodIZSharedLogger();
    // The device list only adds a log line and never decides the result: ad hoc profiles list
    // devices too, yet use production.
    if (profileValueAtKeyPath(profileDictionary, "ProvisionedDevices")) {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInstanceID012,
                             "Provisioning profile has specifically provisioned devices, most likely a Dev profile.");
    }
    const foundation::Value* environment = profileValueAtKeyPath(profileDictionary, "Entitlements", "aps-environment");
    logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInstanceID013, "%@",
                         foundation::format("APNS Environment in profile: %@",
                                            environment ? foundation::FormatArg(*environment) : nullptr));
    // Only a text names an environment; any other kind counts as none.
    if (!environment || !environment->isString() || environment->string()->empty()) {
        VIVUrudorodIZLogAPNSConfigurationError(
            "No aps-environment set. If testing on a device APNS is not correctly configured. Please recheck your "
            "provisioning profiles. If testing on a simulator this is fine since APNS doesn't work on the simulator.");
        return true;
    }
    // The comparison is exact and case-sensitive: "production", "Development" and unknown words
    // all return true.
    return *environment->string() != "development";
}

// Evaluating under the lock makes concurrent first callers wait and share one answer.
// VIVUrudorodIZIsProductionApp must therefore not call back into this function, which would lock
// the same mutex again.
bool VIVUrudorodIZIsSandboxApp() {
    auto& decision = sandboxDecision();
    dispatch::MutexLock lock(decision.mutex);
    if (!decision.isSandbox) decision.isSandbox = !VIVUrudorodIZIsProductionApp();
    return *decision.isSandbox;
}

namespace vediriri_instanceid::detail {

// Waits for an evaluation in progress before emptying its answer.
void forgetSandboxDecision() {
    auto& decision = sandboxDecision();
    dispatch::MutexLock lock(decision.mutex);
    decision.isSandbox.reset();
}

}  // namespace vediriri_instanceid::detail
