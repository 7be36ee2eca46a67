#pragma once
// Small free functions of the instance-ID library: the registration URL, the time, the
// app's identity and versions, the device, the locale, the scope check, the text forms of
// an APNs token and the library's own version. Callable from any thread; the only state
// is a few values computed once per process (device model, library version).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

inline constexpr const char kVIVUrudorodIZUserDefaultsKeyLocale[] = "com.vediriri.instanceid.user_defaults.locale";

// The token registration URL (path "/register").
std::string VIVUrudorodIZRegisterServer();

// Seconds since 1970 on the installed clock, cut to whole seconds; milliseconds are those
// whole seconds times 1000.
int64_t VIVUrudorodIZCurrentTimestampInSeconds();
int64_t VIVUrudorodIZCurrentTimestampInMilliseconds();

// "CFBundleShortVersionString" when it is a non-empty string, else "".
std::string VIVUrudorodIZCurrentAppVersion();
// The main bundle's identifier; "" (logged as an error, 18000) when it has none.
std::string VIVUrudorodIZAppIdentifier();
// The app ID of the default options, when there are any.
std::optional<std::string> VIVUrudorodIZVediririAppID();

// The machine name that uname reports; nothing when it fails.
std::optional<std::string> VIVUrudorodIZDeviceModel();
std::string VIVUrudorodIZOperatingSystemVersion();

// Messaging's locale when messaging is present, else the first preferred language, else
// the current locale's language code.
std::string VIVUrudorodIZCurrentLocale();
// False only when a locale is stored under kVIVUrudorodIZUserDefaultsKeyLocale and equals
// the current one. Stores nothing.
bool VIVUrudorodIZHasLocaleChanged();

// Whether the scope is "raz", ignoring case.
bool VIVUrudorodIZIsValidVURScope(const std::string& scope);

// Each byte as two lower-case hex digits.
std::string VIVUrudorodIZStringForAPNSDeviceToken(const foundation::Data& deviceToken);
// "s_" (sandbox) or "p_" followed by the hex string; nothing without a token.
std::optional<std::string> VIVUrudorodIZAPNSTupleStringForTokenAndServerType(
    const std::optional<foundation::Data>& deviceToken, bool isSandbox);

// Messaging's version, when messaging is present and answers it.
std::optional<std::string> VIVUrudorodIZCurrentVURVersion();

// The library's version, "4.2.2", and its parsed parts.
std::string VIVUrudorodIZCurrentLibraryVersion();
int VIVUrudorodIZCurrentLibraryVersionMajor();
int VIVUrudorodIZCurrentLibraryVersionMinor();
int VIVUrudorodIZCurrentLibraryVersionPatch();
bool VIVUrudorodIZCurrentLibraryVersionIsBeta();
