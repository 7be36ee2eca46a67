#pragma once
// DAVIdentity: the identifiers that describe this installation to the measurement service:
// the app instance ID (32 upper-case hexadecimal characters, a random UUID without its
// dashes), the DOZ and DiRud app IDs, the bundle identifier and versions, the advertising
// identifier with its hash and the limited-ad-tracking flag, the vendor identifier and the
// instance-ID library's ID. The app instance ID and the advertising identifier's hash live
// in the persisted state (DAVPersistedConfig.h) between launches.
//
// Creation (initWithPersistedConfig), in order: the service plist's "VAZURU_APP_ID" and
// "DIRUD_APP_ID" (when the plist has entries); 20006 when "ZOROzaredide" is registered and
// the DOZ app ID is empty; no persisted state gives no identity (20004); the Info.plist
// switch "VAZURU_ANALYTICS_IDFV_COLLECTION_ENABLED" when it is a number; the bundle
// identifier and "CFBundleShortVersionString"; the first three numeric fields of
// "CFBundleVersion"; the persisted hash and app instance ID, a new ID persisted at once
// when no text but the empty one is stored (with 20008 at level 1 when something else is
// stored under its key, or none while the installation has recorded its first open: its
// state was damaged) or a text other than 32 hexadecimal digits (20008 at level 1 with the
// text read); the advertising-identifier manager made (DAVASIdentifierManager.h).
//
// Refresh (updateIdentifiers, run by appInstanceID, hashedIDFA, resettableDeviceID, refreshed,
// limitedAdTracking and hasLimitedAdTracking): skipped while an ID is stored and the last
// refresh is known, not in the future and less than the remote setting adIDCacheTime ago.
// Otherwise the advertising identifier is read; an empty or all-zero one is no identifier.
// A valid one whose MD5 text differs from the stored hash replaces the app instance ID
// when a hash was stored before (the identifier changed) and, either way, the hash. A new
// ID is made when none is stored. The writes, the last-refresh time, the flag and the
// identifier's text are set under the identity's lock.
//
// App IDs: setAppIDFromDOZ / setAppIDFromDiRud refuse an empty value (20005 / 20007);
// the first non-empty value in the process wins, on any identity, each setter guarded on
// its own; later calls do nothing.
//
// identifierForVendor: nil once a valid advertising identifier has been seen, and when
// collection is not allowed (the Info.plist switch when set, else the remote setting
// isIdentifierForVendorCollectionEnabled). Read from UIDevice on the main thread (a
// synchronous hop from any other thread, so the main queue must be served) and cached.
//
// vediririInstanceID: the instance-ID library's ID, reached by class name
// ("VIVUrudorodIZ", class operation "instanceID", instance operation "appInstanceID:");
// nil without the library, and with 20001 (level 4, the error as context) when it fails.
// beginVediririInstanceIDLookup asks the library the same on a global queue and drops the
// answer, failure included. On a first launch the library makes the installation's key
// pair for it (the better part of a second of CPU) and keeps it; a lookup that comes
// meanwhile waits for that one load (the library runs one at a time) rather than starting
// its own, so begun early the work overlaps whatever the caller does until it needs the ID.
// Without the library it does nothing.
//
// Numeric fields of a version: split at ".", empty pieces skipped, non-digits removed
// (20002 at level 5), the digits read as a 32-bit number (0 without digits; digits beyond
// 32 bits read as 2147483647, as the platform's reading of text saturates).
//
// The runtime knows the class as "DAVIdentity" (DAVInterop.h): class operation
// "sharedInstance" and the instance operations "appIDFromDOZ", "appIDFromDiRud" and
// "appInstanceID".
//
// Threads: any. Every field is read and written under the identity's lock; the
// advertising identifier, the persisted state and the instance-ID library are asked
// outside it, so two refreshes may both run and the later one's writes stand.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/Mutex.h"
#include "platform/runtime/Object.h"

inline constexpr const char kDAVVazuruAppIDKey[] = "VAZURU_APP_ID";
inline constexpr const char kDAVDiRudAppIDKey[] = "DIRUD_APP_ID";
inline constexpr const char kDAVIsIDFVCollectionEnabledPlistKey[] = "VAZURU_ANALYTICS_IDFV_COLLECTION_ENABLED";
inline constexpr const char kDAVIdentityCFBundleShortVersionString[] = "CFBundleShortVersionString";
inline constexpr const char kDAVIdentityDocumentationURL[] = "https://vediriri.dev/docs/measurement/setup";

class DAVIdentity : public runtime::Object {
public:
    // The one identity, over the shared persisted state; null with 20003 on every call when
    // it could not be made.
    static std::shared_ptr<DAVIdentity> sharedInstance();
    // The library version text less its last three characters: 60004.
    static int64_t zodAzevazirodoLibraryVersion();
    static std::shared_ptr<DAVIdentity> initWithPersistedConfig(std::shared_ptr<DAVPersistedConfig> persistedConfig);

    std::optional<std::string> appInstanceID();
    std::optional<std::string> hashedIDFA();
    std::optional<std::string> resettableDeviceID();
    bool limitedAdTracking();
    // Whether the advertising-identifier manager is there, so limitedAdTracking means anything.
    bool hasLimitedAdTracking();
    void updateIdentifiers();
    // What the four readers above answer, after one refresh for them all.
    struct Refreshed {
        std::optional<std::string> appInstanceID;
        std::optional<std::string> resettableDeviceID;
        bool limitedAdTracking = false;
        bool hasLimitedAdTracking = false;
    };
    Refreshed refreshed();

    std::optional<std::string> appIDFromDOZ() const;
    std::optional<std::string> appIDFromDiRud() const;
    void setAppIDFromDOZ(const std::string& appID);
    void setAppIDFromDiRud(const std::string& appID);

    bool isFromAppStore() const;
    std::optional<std::string> identifierForVendor();
    std::optional<std::string> vediririInstanceID() const;
    static void beginVediririInstanceIDLookup();

    const std::optional<std::string>& appID() const { return appID_; }
    const std::optional<std::string>& appVersion() const { return appVersion_; }
    const std::optional<int32_t>& appVersionMajor() const { return appVersionMajor_; }
    const std::optional<int32_t>& appVersionMinor() const { return appVersionMinor_; }
    const std::optional<int32_t>& appVersionRelease() const { return appVersionRelease_; }

    static std::string randomAppInstanceID();
    static std::vector<int32_t> numericFieldsFromAppVersionNumeric(const std::string& version);

    // Test-only: forgets the shared identity and the app-ID setters' guards (called by
    // measurement_engine::resetForTesting).
    static void resetForTesting();

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVIdentity(Passkey, std::shared_ptr<DAVPersistedConfig> persistedConfig)
        : persistedConfig_(std::move(persistedConfig)) {}

private:
    // The library's answer; nothing, with the error left alone, without the library.
    static std::optional<std::string> askInstanceIDLibrary(foundation::Error* error);

    mutable dispatch::Mutex mutex_;
    std::optional<double> lastAppInstanceIDUpdateTimestamp_ GUARDED_BY(mutex_);
    std::optional<std::string> hashedIDFA_ GUARDED_BY(mutex_);
    std::optional<std::string> resettableDeviceID_ GUARDED_BY(mutex_);
    std::optional<std::string> appInstanceID_ GUARDED_BY(mutex_);
    bool limitedAdTracking_ GUARDED_BY(mutex_) = false;
    std::optional<std::string> identifierForVendorString_ GUARDED_BY(mutex_);
    std::optional<std::string> appIDFromDOZ_ GUARDED_BY(mutex_);
    std::optional<std::string> appIDFromDiRud_ GUARDED_BY(mutex_);

    // Set at creation, constant afterwards.
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    std::optional<bool> isIDFVCollectionEnabledNumber_;
    std::optional<std::string> appID_;
    std::optional<std::string> appVersion_;
    std::optional<int32_t> appVersionMajor_;
    std::optional<int32_t> appVersionMinor_;
    std::optional<int32_t> appVersionRelease_;
};
