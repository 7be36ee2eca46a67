#pragma once
// VIVUrudorodIZTokenStore: the cached registration tokens of this app, one keychain item
// per (authorised entity, scope): a generic password with the generic attribute
// "com.vazuru.iid-tokens", the service "<entity>:<scope>", the app's bundle identifier as
// account (empty without one, which then matches every account) and the keyed archive of
// the record as data, accessible always on this device only.
//
// Lookups run on the caller's thread and answer from the auth keychain's cache; writes
// change that cache at once and the keychain later, their handlers called on the main
// queue. cachedTokenInfos reads the keychain itself, so a record saved a moment ago is
// missing from it until the write has run. An item that is not a keyed archive of a token
// record is logged (15015) and treated as absent.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZAuthKeychain.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenInfo.h"

inline constexpr const char kVIVUrudorodIZTokenKeychainId[] = "com.vazuru.iid-tokens";
inline constexpr const char kVIVUrudorodIZKeychainWildcardIdentifier[] = "*";

class VIVUrudorodIZTokenStore {
public:
    // A new store over a new auth keychain "com.vazuru.iid-tokens" (each call its own cache).
    static std::shared_ptr<VIVUrudorodIZTokenStore> defaultStore();
    // initWithKeychain:
    explicit VIVUrudorodIZTokenStore(std::shared_ptr<VIVUrudorodIZAuthKeychain> keychain)
        : keychain_(std::move(keychain)) {}

    // "<entity>:<scope>"
    static std::string serviceKeyForAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope);

    std::shared_ptr<VIVUrudorodIZTokenInfo> tokenInfoWithAuthorizedEntity(const std::string& authorizedEntity,
                                                                          const std::string& scope);
    // Every readable record of this app, in the keychain's order.
    std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> cachedTokenInfos();
    static std::shared_ptr<VIVUrudorodIZTokenInfo> tokenInfoFromKeychainItem(
        const std::optional<foundation::Data>& item);

    // Stamps the record's cache time with now (the caller's record changes), then stores it.
    void saveTokenInfo(const std::shared_ptr<VIVUrudorodIZTokenInfo>& tokenInfo, VIVUrudorodIZKeychainHandler handler);
    void removeTokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope);
    // Removes every token item of this app (check-in items are another generic and stay).
    void removeAllTokensWithHandler(VIVUrudorodIZKeychainHandler handler);

    const std::shared_ptr<VIVUrudorodIZAuthKeychain>& keychain() const { return keychain_; }

private:
    const std::shared_ptr<VIVUrudorodIZAuthKeychain> keychain_;
};
