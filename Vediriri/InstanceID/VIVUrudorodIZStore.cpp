/*
 * Joins the check-in store and the token store behind one object and decides, as that object is
 * created, whether cached credentials belong to this install. Both factories end in
 * initWithCheckinStore, which builds the store and then runs resetCredentialsIfNeeded; that
 * migrates, does nothing, or removes the credentials and tells the delegate. Later check-in and
 * token calls are forwarded to the matching store, with empty entities and scopes stopped here for
 * lookup and removal. The directory helpers are static and touch neither store.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZStore.h"

#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "platform/foundation/FileManager.h"

std::shared_ptr<VIVUrudorodIZStore> VIVUrudorodIZStore::initWithDelegate(
    std::weak_ptr<VIVUrudorodIZStoreDelegate> delegate) {
    return initWithCheckinStore(
        std::make_shared<VIVUrudorodIZCheckinStore>(kVIVUrudorodIZCheckinFileName, kVIVUrudorodIZSubDirectoryName),
        VIVUrudorodIZTokenStore::defaultStore(), std::move(delegate));
}

std::shared_ptr<VIVUrudorodIZStore> VIVUrudorodIZStore::initWithCheckinStore(
    std::shared_ptr<VIVUrudorodIZCheckinStore> checkinStore, std::shared_ptr<VIVUrudorodIZTokenStore> tokenStore,
    std::weak_ptr<VIVUrudorodIZStoreDelegate> delegate) {
    auto store = std::make_shared<VIVUrudorodIZStore>(Passkey(), std::move(checkinStore), std::move(tokenStore),
                                                      std::move(delegate));
    // Runs after make_shared rather than in the constructor, because weak_from_this yields an
    // empty pointer until a shared_ptr owns the object, and the delegate would then never be told.
    store->resetCredentialsIfNeeded();
    return store;
}

void VIVUrudorodIZStore::resetCredentialsIfNeeded() {
    // The plist's presence marks a continuing install, so its credentials are kept and at most
    // migrated.
    if (checkinStore_->hasCheckinPlist()) {
        checkinStore_->migrateCheckinItemIfNeeded();
        return;
    }
    // No plist but credentials: the app was installed afresh over a surviving keychain.
    auto removed = checkinStore_->cachedCheckinPreferences();
    if (!removed) return;
    std::weak_ptr<VIVUrudorodIZStore> weakSelf = weak_from_this();
    // The handler holds the preferences read before the removal, as the delegate needs them
    // afterwards. It holds this store only weakly, so a pending removal doesn't prolong its life.
    checkinStore_->removeCheckinPreferencesWithHandler([weakSelf, removed](foundation::ErrorPtr error) {
        auto logger = VIVUrudorodIZSharedLogger();
        // Success or failure changes only the log line; the steps below run in both cases.
        if (error) {
            logger->logFuncError(__func__, kVIVUrudorodIZMessageCodeStore003,
                                 "Couldn't remove cached checkin preferences for a fresh install. Error: %@", error);
        } else {
            logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeStore002,
                                 "Removed cached checkin preferences from Keychain because this is a fresh install.");
        }
        // Without check-in info the delegate isn't told, although the removal has already been
        // requested.
        if (!removed->hasCheckinInfo()) {
            logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeStore009,
                                 "App reset detected but no valid checkin auth preferences found. Will not delete "
                                 "server registrations.");
            return;
        }
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeStore006,
                             "App reset detected. Will delete server registrations.");
        // If the store was released meanwhile, the notification is dropped; the same happens when
        // the delegate is gone, as both are held weakly.
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->store(*self, removed);
    });
}

void VIVUrudorodIZStore::saveCheckinPreferences(const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& preferences,
                                                VIVUrudorodIZErrorHandler handler) {
    checkinStore_->saveCheckinPreferences(preferences, std::move(handler));
}

std::shared_ptr<VIVUrudorodIZCheckinPreferences> VIVUrudorodIZStore::cachedCheckinPreferences() {
    return checkinStore_->cachedCheckinPreferences();
}

void VIVUrudorodIZStore::removeCheckinPreferencesWithHandler(VIVUrudorodIZErrorHandler handler) {
    checkinStore_->removeCheckinPreferencesWithHandler(std::move(handler));
}

std::shared_ptr<VIVUrudorodIZTokenInfo> VIVUrudorodIZStore::tokenInfoWithAuthorizedEntity(
    const std::string& authorizedEntity, const std::string& scope) {
    if (authorizedEntity.empty() || scope.empty()) return nullptr;
    return tokenStore_->tokenInfoWithAuthorizedEntity(authorizedEntity, scope);
}

std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> VIVUrudorodIZStore::cachedTokenInfos() {
    return tokenStore_->cachedTokenInfos();
}

void VIVUrudorodIZStore::saveTokenInfo(const std::shared_ptr<VIVUrudorodIZTokenInfo>& tokenInfo,
                                       VIVUrudorodIZErrorHandler handler) {
    tokenStore_->saveTokenInfo(tokenInfo, std::move(handler));
}

void VIVUrudorodIZStore::removeCachedTokenWithAuthorizedEntity(const std::string& authorizedEntity,
                                                               const std::string& scope) {
    if (authorizedEntity.empty() || scope.empty()) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeStore012,
                                                  "Will not delete token with invalid entity: %@, scope: %@",
                                                  authorizedEntity, scope);
        return;
    }
    tokenStore_->removeTokenWithAuthorizedEntity(authorizedEntity, scope);
}

void VIVUrudorodIZStore::removeAllCachedTokensWithHandler(VIVUrudorodIZErrorHandler handler) {
    tokenStore_->removeAllTokensWithHandler(std::move(handler));
}

// Appends the name to the last directory the search returns, without checking that the result
// exists; the other directory helpers build on this path.
std::string VIVUrudorodIZStore::pathForSupportSubDirectory(const std::string& subDirectoryName) {
    auto paths = foundation::NSSearchPathForDirectoriesInDomains(supportedDirectory());
    return paths.back() + "/" + subDirectoryName;
}

bool VIVUrudorodIZStore::hasSubDirectory(const std::string& subDirectoryName) {
    bool isDirectory = false;
    // A plain file at the path counts as absent, since existence and directory type must both
    // hold.
    return foundation::FileManager::fileExistsAtPath(pathForSupportSubDirectory(subDirectoryName), &isDirectory) &&
           isDirectory;
}

bool VIVUrudorodIZStore::createSubDirectory(const std::string& subDirectoryName) {
    std::string path = pathForSupportSubDirectory(subDirectoryName);
    bool isDirectory = false;
    // Three outcomes: nothing at the path, so it is created; a directory, which counts as success
    // and makes repeated calls harmless; a file, which is left untouched and gives false.
    if (!foundation::FileManager::fileExistsAtPath(path, &isDirectory)) {
        foundation::Error error;
        if (!foundation::FileManager::createDirectoryAtPath(path, true, &error)) {
            VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeStore000,
                                                      "Cannot create directory %@, error: %@", path, error);
            return false;
        }
        return true;
    }
    if (isDirectory) return true;
    VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeStore001,
                                              "Found file instead of directory at %@", path);
    return false;
}

bool VIVUrudorodIZStore::removeSubDirectory(const std::string& subDirectoryName, foundation::Error* error) {
    // Nothing to remove counts as success and leaves error untouched; so does a plain file of that
    // name, which stays in place.
    if (!hasSubDirectory(subDirectoryName)) return true;
    return foundation::FileManager::removeItemAtPath(pathForSupportSubDirectory(subDirectoryName), error);
}
