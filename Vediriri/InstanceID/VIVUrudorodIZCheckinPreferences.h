#pragma once
// VIVUrudorodIZCheckinPreferences: the check-in credentials (device ID and secret token)
// with what the check-in server sent along (digest, version info, device data version,
// check-in time, service settings).
//
// Two persisted forms:
// - the keychain form "<deviceID>|<secretToken>", nothing when either is empty; parsed
//   back only from exactly two non-empty parts;
// - the plist form, exactly five entries (digest, version info, device data version,
//   check-in time, service settings), never the credentials.
//
// hasValidCheckinInfo judges the record by its age (less than 7 days) and the locale the
// credentials were last judged under, kept in the standard user defaults under
// "com.vediriri.instanceid.user_defaults.locale": the first judgement after that key was
// cleared stores the current locale and accepts credentials of any age; a changed locale
// stores the new one and fails once.
//
// Absent texts are empty strings. The record is locked: one record is shared by the
// check-in scheduler and its readers on other threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"

// Plist keys.
inline constexpr const char kVIVUrudorodIZDigestStringKey[] = "VZMInstanceIDDigestKey";
inline constexpr const char kVIVUrudorodIZVersionInfoStringKey[] = "VZMInstanceIDVersionInfo";
inline constexpr const char kVIVUrudorodIZDeviceDataVersionKey[] = "VZMInstanceIDDeviceDataVersion";
inline constexpr const char kVIVUrudorodIZLastCheckinTimeKey[] = "VZMInstanceIDLastCheckinTimestampKey";
inline constexpr const char kVIVUrudorodIZVServicesDictionaryKey[] = "VZMInstanceIDVServicesData";
// Credentials that plists of earlier releases may hold; read, never written.
inline constexpr const char kVIVUrudorodIZDeviceAuthIdKey[] = "VZMInstanceIDDeviceAuthIdKey";
inline constexpr const char kVIVUrudorodIZSecretTokenKey[] = "VZMInstanceIDSecretTokenKey";

// How long a check-in stays valid: 7 days.
inline constexpr double kVIVUrudorodIZDefaultCheckinInterval = 604800.0;

class VIVUrudorodIZCheckinPreferences {
public:
    // initWithDeviceID:secretToken:
    VIVUrudorodIZCheckinPreferences(std::string deviceID, std::string secretToken)
        : deviceID_(std::move(deviceID)), secretToken_(std::move(secretToken)) {}

    // A record with only the credentials of a keychain form; null unless both are there.
    static std::shared_ptr<VIVUrudorodIZCheckinPreferences> preferencesFromKeychainContents(
        const std::string& keychainContent);
    static std::optional<std::string> checkinDeviceIDFromKeychainContent(const std::string& keychainContent);
    static std::optional<std::string> checkinSecretFromKeychainContent(const std::string& keychainContent);
    // The part at `index` (0 or 1) of a text made of exactly two parts joined by "|".
    static std::optional<std::string> checkinKeychainContent(const std::string& keychainContent, int index);

    std::optional<std::string> checkinKeychainContent() const;
    foundation::Dictionary checkinPlistContents() const;
    // Takes the plist entries it knows (a value of the wrong kind is ignored); the
    // credentials are never taken from a plist here.
    void updateWithCheckinPlistContents(const foundation::Dictionary& contents);
    // Clears every field but hasPreCachedAuthCredentials.
    void reset();

    bool hasCheckinInfo() const;
    bool hasValidCheckinInfo() const;

    std::string deviceID() const;
    std::string secretToken() const;
    std::string deviceDataVersion() const;
    std::string digest() const;
    std::string versionInfo() const;
    int64_t lastCheckinTimestampMillis() const;
    foundation::Dictionary vServicesData() const;
    bool hasPreCachedAuthCredentials() const;
    void setHasPreCachedAuthCredentials(bool value);

private:
    mutable dispatch::Mutex mutex_;
    std::string deviceID_ GUARDED_BY(mutex_);
    std::string secretToken_ GUARDED_BY(mutex_);
    std::string deviceDataVersion_ GUARDED_BY(mutex_);
    std::string digest_ GUARDED_BY(mutex_);
    std::string versionInfo_ GUARDED_BY(mutex_);
    int64_t lastCheckinTimestampMillis_ GUARDED_BY(mutex_) = 0;
    foundation::Dictionary vServicesData_ GUARDED_BY(mutex_);
    bool hasPreCachedAuthCredentials_ GUARDED_BY(mutex_) = false;
};
