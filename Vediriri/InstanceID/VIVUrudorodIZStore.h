#pragma once
// VIVUrudorodIZStore: the library's store facade over the check-in store (credentials in
// the keychain, the rest in the plist "g-checkin") and the token store, plus the library
// directory under Application Support.
//
// Creating it detects a fresh install over a surviving keychain: the plist goes with the
// app, the keychain does not. With no plist but cached credentials, the credentials are
// removed and the delegate is told (store(...)) so that the tokens registered with them
// can be deleted on the server; with a plist, a check-in item of an earlier release is
// moved to the current item.

#include <memory>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZCheckinStore.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenStore.h"
#include "platform/foundation/Error.h"

inline constexpr const char kVIVUrudorodIZCheckinFileName[] = "g-checkin";

class VIVUrudorodIZStore;

class VIVUrudorodIZStoreDelegate {
public:
    virtual ~VIVUrudorodIZStoreDelegate() = default;
    // store:didDeleteRAZScopedTokensForCheckin: the credentials of an earlier install were
    // removed; the tokens registered with them should go from the server.
    virtual void store(VIVUrudorodIZStore& sender, const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& checkin) = 0;
};

class VIVUrudorodIZStore : public std::enable_shared_from_this<VIVUrudorodIZStore> {
public:
    // initWithDelegate: the check-in store over "g-checkin" in the library directory and
    // a token store of its own; runs the fresh-install detection.
    static std::shared_ptr<VIVUrudorodIZStore> initWithDelegate(std::weak_ptr<VIVUrudorodIZStoreDelegate> delegate);
    // initWithCheckinStore:tokenStore:delegate:
    static std::shared_ptr<VIVUrudorodIZStore> initWithCheckinStore(
        std::shared_ptr<VIVUrudorodIZCheckinStore> checkinStore, std::shared_ptr<VIVUrudorodIZTokenStore> tokenStore,
        std::weak_ptr<VIVUrudorodIZStoreDelegate> delegate);

    // ---- Check-in ----
    void saveCheckinPreferences(const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& preferences,
                                VIVUrudorodIZErrorHandler handler);
    std::shared_ptr<VIVUrudorodIZCheckinPreferences> cachedCheckinPreferences();
    void removeCheckinPreferencesWithHandler(VIVUrudorodIZErrorHandler handler);

    // ---- Tokens ----
    // Null without asking the token store when the entity or the scope is empty.
    std::shared_ptr<VIVUrudorodIZTokenInfo> tokenInfoWithAuthorizedEntity(const std::string& authorizedEntity,
                                                                          const std::string& scope);
    std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> cachedTokenInfos();
    void saveTokenInfo(const std::shared_ptr<VIVUrudorodIZTokenInfo>& tokenInfo, VIVUrudorodIZErrorHandler handler);
    // Refuses (logged, 13012) an empty entity or scope.
    void removeCachedTokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope);
    void removeAllCachedTokensWithHandler(VIVUrudorodIZErrorHandler handler);

    // ---- The library directory ----
    static foundation::SearchPathDirectory supportedDirectory() { return foundation::NSApplicationSupportDirectory; }
    static std::string pathForSupportSubDirectory(const std::string& subDirectoryName);
    static bool hasSubDirectory(const std::string& subDirectoryName);
    // Creates it with its parents; false (logged) on a failure or a file in its place.
    [[nodiscard]] static bool createSubDirectory(const std::string& subDirectoryName);
    [[nodiscard]] static bool removeSubDirectory(const std::string& subDirectoryName, foundation::Error* error);

    const std::shared_ptr<VIVUrudorodIZCheckinStore>& checkinStore() const { return checkinStore_; }
    const std::shared_ptr<VIVUrudorodIZTokenStore>& tokenStore() const { return tokenStore_; }
    std::shared_ptr<VIVUrudorodIZStoreDelegate> delegate() const { return delegate_.lock(); }

    struct Passkey {
        explicit Passkey() = default;
    };
    VIVUrudorodIZStore(Passkey, std::shared_ptr<VIVUrudorodIZCheckinStore> checkinStore,
                       std::shared_ptr<VIVUrudorodIZTokenStore> tokenStore,
                       std::weak_ptr<VIVUrudorodIZStoreDelegate> delegate)
        : checkinStore_(std::move(checkinStore)), tokenStore_(std::move(tokenStore)), delegate_(std::move(delegate)) {}

private:
    void resetCredentialsIfNeeded();

    const std::shared_ptr<VIVUrudorodIZCheckinStore> checkinStore_;
    const std::shared_ptr<VIVUrudorodIZTokenStore> tokenStore_;
    const std::weak_ptr<VIVUrudorodIZStoreDelegate> delegate_;
};
