/*
 * Keeps token records in the keychain by turning each into a keyed archive and back. Saving,
 * looking up and removing one record share the key from serviceKeyForAuthorizedEntity, while
 * listing and removing all use the wildcard service. Each call passes the app identifier as
 * account. Both read paths decode through tokenInfoFromKeychainItem, so they treat a damaged item
 * alike.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZTokenStore.h"

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "platform/foundation/Format.h"

std::shared_ptr<VIVUrudorodIZTokenStore> VIVUrudorodIZTokenStore::defaultStore() {
    return std::make_shared<VIVUrudorodIZTokenStore>(
        std::make_shared<VIVUrudorodIZAuthKeychain>(kVIVUrudorodIZTokenKeychainId));
}

// Entity "123" with scope "*" gives "123:*". Records already saved are found only under this exact
// form, so changing it would orphan them.
std::string VIVUrudorodIZTokenStore::serviceKeyForAuthorizedEntity(const std::string& authorizedEntity,
                                                                   const std::string& scope) {
    return foundation::format("%@:%@", authorizedEntity, scope);
}

// Null means either that no item exists or that the item could not be decoded; the caller cannot
// tell which.
std::shared_ptr<VIVUrudorodIZTokenInfo> VIVUrudorodIZTokenStore::tokenInfoWithAuthorizedEntity(
    const std::string& authorizedEntity, const std::string& scope) {
    auto item =
        keychain_->dataForService(serviceKeyForAuthorizedEntity(authorizedEntity, scope), VIVUrudorodIZAppIdentifier());
    if (!item) return nullptr;
    return tokenInfoFromKeychainItem(item);
}

std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> VIVUrudorodIZTokenStore::cachedTokenInfos() {
    std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> infos;
    for (const auto& item :
         keychain_->itemsMatchingService(kVIVUrudorodIZKeychainWildcardIdentifier, VIVUrudorodIZAppIdentifier())) {
        // An unreadable item is skipped, so one bad record does not hide the others and the list
        // may be shorter than the number of items.
        if (auto info = tokenInfoFromKeychainItem(item)) infos.push_back(std::move(info));
    }
    return infos;
}

std::shared_ptr<VIVUrudorodIZTokenInfo> VIVUrudorodIZTokenStore::tokenInfoFromKeychainItem(
    const std::optional<foundation::Data>& item) {
    if (!item) return nullptr;
    // Another record kind under a token item is refused like an unreadable one.
    foundation::Error error;
    auto info = foundation::KeyedUnarchiver::unarchivedObjectOfClass<VIVUrudorodIZTokenInfo>(*item, &error);
    // Failure is judged by the error filled in by the unarchiver, not by a null result.
    if (VIVUrudorodIZHasError(error)) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(
            __func__, kVIVUrudorodIZMessageCodeTokenStore015,
            "Unable to parse token info from Keychain item; item was in an invalid format");
        return nullptr;
    }
    return info;
}

void VIVUrudorodIZTokenStore::saveTokenInfo(const std::shared_ptr<VIVUrudorodIZTokenInfo>& tokenInfo,
                                            VIVUrudorodIZKeychainHandler handler) {
    // Stamped before archiving, or the stored bytes would carry the old time. The record is
    // dereferenced at once, so it must not be null.
    tokenInfo->setCacheTime(foundation::Date::now());
    keychain_->setData(foundation::KeyedArchiver::archivedDataWithRootObject(*tokenInfo),
                       serviceKeyForAuthorizedEntity(tokenInfo->authorizedEntity(), tokenInfo->scope()), std::nullopt,
                       VIVUrudorodIZAppIdentifier(), std::move(handler));
}

void VIVUrudorodIZTokenStore::removeTokenWithAuthorizedEntity(const std::string& authorizedEntity,
                                                              const std::string& scope) {
    // The null handler means the outcome of the removal is not reported to anyone.
    keychain_->removeItemsMatchingService(serviceKeyForAuthorizedEntity(authorizedEntity, scope),
                                          VIVUrudorodIZAppIdentifier(), nullptr);
}

void VIVUrudorodIZTokenStore::removeAllTokensWithHandler(VIVUrudorodIZKeychainHandler handler) {
    keychain_->removeItemsMatchingService(kVIVUrudorodIZKeychainWildcardIdentifier, VIVUrudorodIZAppIdentifier(),
                                          std::move(handler));
}
