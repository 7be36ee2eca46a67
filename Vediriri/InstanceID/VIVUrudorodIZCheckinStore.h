#pragma once
// VIVUrudorodIZCheckinStore: keeps the check-in record in two places: the credentials in
// the keychain (generic "com.vazuru.iid", service "com.vazuru.iid.checkin", the app's
// bundle identifier as account, the keychain form as UTF-8 bytes) and the rest in the
// backup-excluded plist "g-checkin".
//
// - save: refuses a record without both credentials (error 6) before touching anything;
//   writes the plist, and when that fails removes the keychain credentials and reports
//   the failure; otherwise writes the keychain unless the record says the credentials
//   there are already these (hasPreCachedAuthCredentials).
// - load: the keychain's credentials; when the keychain has none, both credentials of the
//   plist (plists of earlier releases held them); a plist of exactly six entries holding
//   both credentials overrides the keychain's. The plist's other entries are applied.
// - remove: deletes the plist, then the current keychain item, then the legacy item
//   (service "com.vazuru.iid.checkin-service", account "com.vazuru.iid.checkin-account").
// - migrateCheckinItemIfNeeded: copies the legacy item under the current one and removes
//   the legacy item once the copy is stored.
// Handlers are called on the main queue (keychain writes), or on the caller's thread when
// nothing reaches the keychain. Failures are logged (8000-8010).

#include <memory>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZAuthKeychain.h"
#include "Vediriri/InstanceID/VIVUrudorodIZBackupExcludedPlist.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinPreferences.h"

inline constexpr const char kVIVUrudorodIZCheckinKeychainGeneric[] = "com.vazuru.iid";
inline constexpr const char kVIVUrudorodIZCheckinKeychainService[] = "com.vazuru.iid.checkin";
inline constexpr const char kVIVUrudorodIZLegacyCheckinKeychainService[] = "com.vazuru.iid.checkin-service";
inline constexpr const char kVIVUrudorodIZLegacyCheckinKeychainAccount[] = "com.vazuru.iid.checkin-account";

using VIVUrudorodIZErrorHandler = std::function<void(foundation::ErrorPtr error)>;

class VIVUrudorodIZCheckinStore {
public:
    // initWithCheckinPlistFileName:subDirectoryName:
    VIVUrudorodIZCheckinStore(const std::string& checkinFileName, const std::string& subDirectoryName);
    // initWithCheckinPlist:keychain:
    VIVUrudorodIZCheckinStore(std::shared_ptr<VIVUrudorodIZBackupExcludedPlist> plist,
                              std::shared_ptr<VIVUrudorodIZAuthKeychain> keychain)
        : plist_(std::move(plist)), keychain_(std::move(keychain)) {}

    bool hasCheckinPlist() const;
    // The main bundle's identifier, "" without one.
    static std::string bundleIdentifierForKeychainAccount();

    void saveCheckinPreferences(const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& preferences,
                                VIVUrudorodIZErrorHandler handler);
    std::shared_ptr<VIVUrudorodIZCheckinPreferences> cachedCheckinPreferences();
    void removeCheckinPreferencesWithHandler(VIVUrudorodIZErrorHandler handler);
    void migrateCheckinItemIfNeeded();

    const std::shared_ptr<VIVUrudorodIZBackupExcludedPlist>& plist() const { return plist_; }
    const std::shared_ptr<VIVUrudorodIZAuthKeychain>& keychain() const { return keychain_; }

private:
    const std::shared_ptr<VIVUrudorodIZBackupExcludedPlist> plist_;
    const std::shared_ptr<VIVUrudorodIZAuthKeychain> keychain_;
};
