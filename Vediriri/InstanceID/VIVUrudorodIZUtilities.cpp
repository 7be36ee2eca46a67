/*
 * Answers questions about the running app, the device and the library, asking the platform on each
 * call apart from two values held in function-local statics: the parsed library version and the
 * device model. Messaging is reached by class name at run time, so this code makes no direct call
 * to it and falls back when it is absent. The locale check builds on the locale lookup, the
 * millisecond time on the time in seconds, and the server-type tuple on the hex form of the token.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"

#include <cmath>

#include "Vediriri/Core/VEDLibraryVersion.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "platform/utilities/AppEnvironmentUtil.h"
#include "platform/utilities/UserDefaults.h"

namespace {

constexpr const char kRegisterServer[] = "https://iid.vazuru.com/register";
constexpr const char kLibraryVersion[] = "4.2.2";

// A class operation of messaging answering a string, when messaging is there and has it.
std::optional<std::string> messagingString(const char* selector) {
    // The class is looked up anew on each call, so nothing about its presence is remembered. The
    // selector check must come before the invoke: a messaging class without this operation is
    // treated like no messaging at all.
    auto messaging = runtime::classNamed(kVIVUrudorodIZMessagingSDKClassString);
    if (!messaging || !messaging->respondsTo(selector)) return std::nullopt;
    return messaging->invoke<std::string()>(selector);
}

// The text is parsed on the first call. C++ runs this initialisation once even when threads race
// to it, and the five version functions below share the result.
const VEDLibraryVersion& libraryVersion() {
    static const foundation::NeverDestroyed<VEDLibraryVersion> version(VEDLibraryVersion::parse(kLibraryVersion));
    return *version;
}

}  // namespace

std::string VIVUrudorodIZRegisterServer() { return kRegisterServer; }

int64_t VIVUrudorodIZCurrentTimestampInSeconds() {
    return static_cast<int64_t>(std::trunc(foundation::Clock::current()->now()));
}

// Resolution stays at one second: a clock at 1'700'000'000.7 gives 1'700'000'000'000, without the
// 700 ms.
int64_t VIVUrudorodIZCurrentTimestampInMilliseconds() { return VIVUrudorodIZCurrentTimestampInSeconds() * 1000; }

std::string VIVUrudorodIZCurrentAppVersion() {
    auto version = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
    if (!version || !version->string()) return std::string();
    return *version->string();
}

std::string VIVUrudorodIZAppIdentifier() {
    auto identifier = foundation::Bundle::mainBundle()->bundleIdentifier();
    if (identifier && !identifier->empty()) return *identifier;
    VIVUrudorodIZSharedLogger()->logFuncError(
        __func__, kVIVUrudorodIZMessageCodeUtilities000,
        "The mainBundle's bundleIdentifier returned '%@'. Bundle identifier expected to be non-empty.", identifier);
    return std::string();
}

std::optional<std::string> VIVUrudorodIZVediririAppID() {
    auto options = VEDOptions::defaultOptions();
    if (!options) return std::nullopt;
    return options->vazuruAppID();
}

std::optional<std::string> VIVUrudorodIZDeviceModel() {
    // An absent answer is kept as well: if the first query fails, later calls return nothing
    // without asking again.
    static const foundation::NeverDestroyed<std::optional<std::string>> model(
        foundation::ProcessInfo::processInfo()->machineHardwareName());
    return *model;
}

std::string VIVUrudorodIZOperatingSystemVersion() { return utilities::VZUAppEnvironmentUtil::systemVersion(); }

std::string VIVUrudorodIZCurrentLocale() {
    // This tests presence, not content: an empty string from messaging is returned as it is,
    // without a look at the preferred languages.
    if (auto locale = messagingString(kVIVUrudorodIZMessagingCurrentLocaleSelector)) return *locale;
    auto languages = foundation::Locale::preferredLanguages();
    if (!languages.empty()) return languages.front();
    return foundation::Locale::current().languageCode();
}

bool VIVUrudorodIZHasLocaleChanged() {
    auto stored = utilities::VZUUserDefaults::standardUserDefaults()->stringForKey(kVIVUrudorodIZUserDefaultsKeyLocale);
    return !stored || *stored != VIVUrudorodIZCurrentLocale();
}

bool VIVUrudorodIZIsValidVURScope(const std::string& scope) {
    static constexpr std::string_view kScope = "raz";
    // Equal lengths keep kScope[i] in range below. Only ASCII capitals are folded, whatever the
    // process locale: 'R' becomes 'r', so "RaZ" passes, while "raz " already fails on its length.
    if (scope.size() != kScope.size()) return false;
    for (size_t i = 0; i < scope.size(); ++i) {
        char c = scope[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kScope[i]) return false;
    }
    return true;
}

std::string VIVUrudorodIZStringForAPNSDeviceToken(const foundation::Data& deviceToken) {
    std::string hex;
    hex.reserve(deviceToken.size() * 2);
    // Padding to two digits keeps the byte boundaries: 0x0a 0xff gives "0aff".
    for (uint8_t byte : deviceToken) hex += foundation::format("%02x", byte);
    return hex;
}

std::optional<std::string> VIVUrudorodIZAPNSTupleStringForTokenAndServerType(
    const std::optional<foundation::Data>& deviceToken, bool isSandbox) {
    if (!deviceToken) return std::nullopt;
    // The bytes 0x01 0xab give "s_01ab" for the sandbox. A token that is present but empty still
    // gives the bare prefix.
    return std::string(isSandbox ? "s_" : "p_") + VIVUrudorodIZStringForAPNSDeviceToken(*deviceToken);
}

std::optional<std::string> VIVUrudorodIZCurrentVURVersion() {
    return messagingString(kVIVUrudorodIZMessagingVersionSelector);
}

std::string VIVUrudorodIZCurrentLibraryVersion() { return libraryVersion().text; }
int VIVUrudorodIZCurrentLibraryVersionMajor() { return libraryVersion().major; }
int VIVUrudorodIZCurrentLibraryVersionMinor() { return libraryVersion().minor; }
int VIVUrudorodIZCurrentLibraryVersionPatch() { return libraryVersion().patch; }
bool VIVUrudorodIZCurrentLibraryVersionIsBeta() { return libraryVersion().isBeta(); }
