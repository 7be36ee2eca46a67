#pragma once
// VIVUrudorodIZKeyPairStore: the installation's RSA key pair and its instance ID.
//
// The pair lives in the keychain (which outlives the app) under the current tags; the
// time it was made is recorded in the plist "com.vazuru.iid-keypair" (which goes with
// the app), and that record binds the pair to this installation:
// - invalidateKeyPairsIfNeeded, run once at start-up: without the plist (first launch or
//   a reinstall over a surviving keychain) the pair is deleted and the answer is YES (the
//   caller then drops every cached token); otherwise a pair left under the legacy tags of
//   earlier releases is copied to the current tags, and the answer is NO.
// - loadKeyPairWithError: the pair in memory, else the stored pair when its creation time
//   is recorded, else a new pair with its creation time written; under the store's lock,
//   so concurrent callers share one generation. After three loads that met the keychain's
//   missing-entitlement status, loads answer nothing at once.
// - appIdentityWithError: the instance ID of the loaded pair.
// - deleteSavedKeyPairWithSubtype: forgets the creation time and the pair, deletes the
//   items under the current and then the legacy tags.
// Keychain removals and additions run in order on the keychain queue; their handlers run
// on the main queue (a migration with nothing to do answers at once on the caller's
// thread). Handlers take an error or null. Error out-parameters: see VIVUrudorodIZErrors.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZBackupExcludedPlist.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPair.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeychain.h"
#include "platform/dispatch/Mutex.h"

inline constexpr const char kVIVUrudorodIZKeyPairSubType[] = "";

class VIVUrudorodIZKeyPairStore {
public:
    VIVUrudorodIZKeyPairStore();

    bool invalidateKeyPairsIfNeeded();
    [[nodiscard]] std::optional<std::string> appIdentityWithError(foundation::Error* error);
    std::shared_ptr<VIVUrudorodIZKeyPair> loadKeyPairWithError(foundation::Error* error);

    std::shared_ptr<VIVUrudorodIZKeyPair> generateAndSaveKeyWithSubtype(const std::string& subtype,
                                                                        int64_t creationTime, foundation::Error* error);
    // The stored pair, only when the plist records its creation time (else error 2005).
    std::shared_ptr<VIVUrudorodIZKeyPair> validCachedKeyPairWithSubtype(const std::string& subtype,
                                                                        foundation::Error* error);
    std::shared_ptr<VIVUrudorodIZKeyPair> cachedKeyPairWithSubtype(const std::string& subtype,
                                                                   foundation::Error* error);
    // Whether a pair is stored; when not, the creation-time plist is deleted.
    bool hasCachedKeyPairs();

    void migrateKeyPairCacheIfNeededWithHandler(VIVUrudorodIZKeychainHandler handler);
    void deleteSavedKeyPairWithSubtype(const std::string& subtype, VIVUrudorodIZKeychainHandler handler);
    [[nodiscard]] bool removeKeyPairCreationTimePlistWithError(foundation::Error* error);

    // The pair under both tags (errors 2002 for an empty tag, 2001 for a missing key, or
    // the keychain's own error when it refused the lookup).
    static std::shared_ptr<VIVUrudorodIZKeyPair> keyPairForPrivateKeyTag(const std::string& privateTag,
                                                                         const std::string& publicTag,
                                                                         foundation::Error* error);
    // Removes the public, then the private key item; the handler gets the last error.
    static void deleteKeyPairWithPrivateTag(const std::string& privateTag, const std::string& publicTag,
                                            VIVUrudorodIZKeychainHandler handler);
    static std::string keyStoreFileName() { return "com.vazuru.iid-keypair"; }

    std::shared_ptr<VIVUrudorodIZKeyPair> keyPair() const;
    int64_t keychainEntitlementsErrorCount() const;
    const std::shared_ptr<VIVUrudorodIZBackupExcludedPlist>& plist() const { return plist_; }

private:
    void setKeyPair(std::shared_ptr<VIVUrudorodIZKeyPair> keyPair);

    const std::shared_ptr<VIVUrudorodIZBackupExcludedPlist> plist_;
    // The store's own lock, held through a whole load; the load takes keyPairMutex_ inside
    // it, never the other way round.
    mutable dispatch::Mutex loadMutex_;
    mutable dispatch::Mutex keyPairMutex_;
    std::shared_ptr<VIVUrudorodIZKeyPair> keyPair_ GUARDED_BY(keyPairMutex_);
    int64_t keychainEntitlementsErrorCount_ GUARDED_BY(loadMutex_) = 0;
};
