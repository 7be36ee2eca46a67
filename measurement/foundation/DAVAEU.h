#pragma once
// DAVAEU: facts about the environment the app runs in, and DAVIsAppActive.
//
// - deviceModel: the machine name uname reports ("iPhone10,3"; "x86_64" or "i386" on a
//   simulator), read once per process; nothing when uname fails.
// - systemVersion: the OS version text, read on every call. isOSSupported: its major
//   version (the leading number, read once per process) is 7 or more.
// - appStoreRURL: the main bundle's store-receipt path; nothing when the OS is not
//   supported or the Info.plist turns it off (kDAVIsAppStoreReceiptURLEnabledPlistKey
//   the number NO). isASRS: that path's last component is "sandboxReceipt" (a test
//   install).
// - isNOD: a simulator (the model is "x86_64" or "i386").
// - isFAS, an install from the app store, evaluated on every call: NO on a simulator or
//   with a sandbox receipt; YES when "SC_Info" exists in the main bundle's folder; NO when
//   the main executable is not encrypted (read once per process); else YES exactly when
//   the main bundle holds no provisioning profile ("embedded.mobileprovision").
// - isAEX: the main bundle's path ends with ".appex" (an app extension).
// - sharedApplication: the application object, found by class name ("UIApplication",
//   class operation "sharedApplication"); null in an app extension or when the class or
//   the operation is missing.
// Nothing here logs or fails. Safe from any thread; the values read once are read under
// a lock, and measurement_foundation::resetForTesting forgets them.

#include <optional>
#include <string>

#include "platform/runtime/Object.h"

inline constexpr const char kDAVIsAppStoreReceiptURLEnabledPlistKey[] = "VediririAppStoreReceiptURLCheckEnabled";

class DAVAEU {
public:
    static std::optional<std::string> appStoreRURL();
    static bool isFAS();
    static bool isASRS();
    static bool isNOD();
    static std::optional<std::string> deviceModel();
    static std::string systemVersion();
    static bool isOSSupported();
    static bool isAEX();
    static runtime::Id sharedApplication();

    static void resetForTesting();
};

// Whether the app is in front, as the screen-view reporter tracks it ("isAppActive" of
// the shared "DAVScreenViewReporter"); NO without the reporter. Any thread.
bool DAVIsAppActive();
