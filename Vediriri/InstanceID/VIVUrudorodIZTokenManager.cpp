/*
 * Coordinates the cached tokens with the server: it queues fetch and delete operations, saves
 * fetched tokens in the store, and drops cached ones that have gone stale or belong to another
 * APNs token. Requests pass through one serial operation queue. A fetch result then moves to the
 * main queue, where didFetchToken saves it before reporting success. The store and the auth
 * service are set up once in init, and the auth service supplies the check-in for the requests
 * that callers start. The mutex guards the current APNs info.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZTokenManager.h"

#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"

namespace {

// A completion handler that hands the operation's error to `handler` on the main queue.
VIVUrudorodIZTokenOperationCompletion errorOnMainQueue(VIVUrudorodIZErrorHandler handler) {
    // The result code and token are dropped, so the handler learns only the error, which is null
    // when there was none. The handler is called without a test and must not be empty; both
    // callers check that first.
    return [handler = std::move(handler)](VIVUrudorodIZTokenOperationResult, std::optional<std::string>,
                                          foundation::ErrorPtr error) {
        dispatch::Queue::main()->async([handler, error] { handler(error); });
    };
}

}  // namespace

// Builds the manager in two steps, because the store needs a shared pointer to it as its delegate,
// and that exists only after construction.
std::shared_ptr<VIVUrudorodIZTokenManager> VIVUrudorodIZTokenManager::init() {
    auto manager = std::make_shared<VIVUrudorodIZTokenManager>(Passkey());
    // The queue comes first: the store may ask for the fresh-install deletion as it is made.
    manager->configureTokenOperations();
    manager->instanceIDStore_ = VIVUrudorodIZStore::initWithDelegate(manager);
    // The auth service is built on the store, so it has to come after it.
    manager->authService_ = VIVUrudorodIZAuthService::initWithStore(manager->instanceIDStore_);
    return manager;
}

// Queued work is cancelled with the manager. Fetch completions hold it weakly, so a result that
// arrives later is dropped without calling its handler.
VIVUrudorodIZTokenManager::~VIVUrudorodIZTokenManager() { stopAllTokenOperations(); }

void VIVUrudorodIZTokenManager::configureTokenOperations() {
    // The platform's queues have no quality-of-service setting.
    tokenOperations_ = std::make_shared<foundation::OperationQueue>();
    tokenOperations_->setName(kVIVUrudorodIZTokenOperationsQueueName);
    // One operation at a time keeps a fetch and a delete for the same token from being in flight
    // together.
    tokenOperations_->setMaxConcurrentOperationCount(1);
}

// Both members are tested because this also runs from the destructor, possibly before init has
// filled them in.
void VIVUrudorodIZTokenManager::stopAllTokenOperations() {
    if (authService_) authService_->stopCheckinRequest();
    if (tokenOperations_) tokenOperations_->cancelAllOperations();
}

std::shared_ptr<VIVUrudorodIZAPNSInfo> VIVUrudorodIZTokenManager::currentAPNSInfo() const {
    dispatch::MutexLock lock(mutex_);
    return currentAPNSInfo_;
}

// The check-in is read here, when the operation is made, not when its turn comes in the queue. The
// operation needs it to build its request.
std::shared_ptr<VIVUrudorodIZTokenFetchOperation> VIVUrudorodIZTokenManager::createFetchOperationWithAuthorizedEntity(
    const std::string& authorizedEntity, const std::string& scope, const foundation::Dictionary& options,
    std::shared_ptr<VIVUrudorodIZKeyPair> keyPair) {
    return std::make_shared<VIVUrudorodIZTokenFetchOperation>(authorizedEntity, scope, options,
                                                              authService_->checkinPreferences(), std::move(keyPair));
}

// The check-in is a parameter, unlike for a fetch, because the store's reset request brings its
// own. An absent entity or key pair leaves the matching form field out.
std::shared_ptr<VIVUrudorodIZTokenDeleteOperation> VIVUrudorodIZTokenManager::createDeleteOperationWithAuthorizedEntity(
    const std::optional<std::string>& authorizedEntity, const std::optional<std::string>& scope,
    std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences, std::shared_ptr<VIVUrudorodIZKeyPair> keyPair,
    VIVUrudorodIZTokenAction action) {
    return std::make_shared<VIVUrudorodIZTokenDeleteOperation>(authorizedEntity, scope, std::move(checkinPreferences),
                                                               std::move(keyPair), action);
}

// Makes the operation, attaches the completion and queues it. The outcome reaches the handler by
// way of didFetchToken, on the main queue.
void VIVUrudorodIZTokenManager::fetchNewTokenWithAuthorizedEntity(const std::string& authorizedEntity,
                                                                  const std::string& scope,
                                                                  std::shared_ptr<VIVUrudorodIZKeyPair> keyPair,
                                                                  const foundation::Dictionary& options,
                                                                  VIVUrudorodIZTokenHandler handler) {
    VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenManager000,
                                              "Fetch new token for authorizedEntity: %@, scope: %@", authorizedEntity,
                                              scope);
    auto operation = createFetchOperationWithAuthorizedEntity(authorizedEntity, scope, options, std::move(keyPair));
    std::weak_ptr<VIVUrudorodIZTokenManager> weakSelf = weak_from_this();
    // The arguments are captured by value, since the caller's references may be gone when the
    // reply comes. The completion must be attached before the operation is queued, or a quick
    // finish could be missed.
    operation->addCompletionHandler(
        [weakSelf, authorizedEntity, scope, options, handler](
            VIVUrudorodIZTokenOperationResult, std::optional<std::string> token, foundation::ErrorPtr error) {
            dispatch::Queue::main()->async([weakSelf, authorizedEntity, scope, options, handler, token, error] {
                if (auto self = weakSelf.lock())
                    self->didFetchToken(authorizedEntity, scope, options, token, error, handler);
            });
        });
    tokenOperations_->addOperation(operation);
}

// Ends a fetch in one of three ways: with an error, with neither token nor error after a
// cancellation, or with a token that is saved first.
void VIVUrudorodIZTokenManager::didFetchToken(const std::string& authorizedEntity, const std::string& scope,
                                              const foundation::Dictionary& options,
                                              const std::optional<std::string>& token,
                                              const foundation::ErrorPtr& error,
                                              const VIVUrudorodIZTokenHandler& handler) {
    dispatch::Queue::main()->assertCurrent();
    if (error) {
        if (handler) handler(std::nullopt, error);
        return;
    }
    if (!token) {
        // A cancelled fetch: there is nothing to cache.
        if (handler) handler(std::nullopt, nullptr);
        return;
    }
    // The app ID recorded is the one the token was requested with. If it is missing or not a
    // string the record gets none, and isFresh will then call it stale.
    std::optional<std::string> appID;
    if (auto found = options.find(kVIVUrudorodIZTokenOptionsVediririAppIDKey);
        found != options.end() && found->second.isString()) {
        appID = *found->second.string();
    }
    // The app version is recorded too, so that isFresh can notice an app update later.
    auto tokenInfo = std::make_shared<VIVUrudorodIZTokenInfo>(authorizedEntity, scope, *token,
                                                              VIVUrudorodIZCurrentAppVersion(), appID);
    tokenInfo->setAPNSInfo(VIVUrudorodIZAPNSInfo::initWithTokenOptionsDictionary(options));
    // Success is reported only once the save has worked. If it fails, the handler gets the save
    // error and no token, although the server has issued one.
    instanceIDStore_->saveTokenInfo(tokenInfo, [authorizedEntity, scope, token, handler](foundation::ErrorPtr error) {
        if (error) {
            if (handler) handler(std::nullopt, error);
            return;
        }
        // The token is replaced by a fixed text, so the log never holds the real one.
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenManager001,
                                                  "Token fetch successful, token: %@, authorizedEntity: %@, scope:%@",
                                                  kVIVUrudorodIZRedacted, authorizedEntity, scope);
        if (handler) handler(token, nullptr);
    });
}

// No freshness test is made here; a caller that cares must ask isFresh on the record.
std::shared_ptr<VIVUrudorodIZTokenInfo> VIVUrudorodIZTokenManager::cachedTokenInfoWithAuthorizedEntity(
    const std::string& authorizedEntity, const std::string& scope) {
    return instanceIDStore_->tokenInfoWithAuthorizedEntity(authorizedEntity, scope);
}

// Removes the cached record first and then queues the server request, so the token is gone locally
// even if the request fails. The request is queued whether or not a record was cached.
void VIVUrudorodIZTokenManager::deleteTokenWithAuthorizedEntity(const std::string& authorizedEntity,
                                                                const std::string& scope,
                                                                std::shared_ptr<VIVUrudorodIZKeyPair> keyPair,
                                                                VIVUrudorodIZErrorHandler handler) {
    if (instanceIDStore_->tokenInfoWithAuthorizedEntity(authorizedEntity, scope)) {
        instanceIDStore_->removeCachedTokenWithAuthorizedEntity(authorizedEntity, scope);
    }
    auto operation =
        createDeleteOperationWithAuthorizedEntity(authorizedEntity, scope, authService_->checkinPreferences(),
                                                  std::move(keyPair), VIVUrudorodIZTokenActionDeleteToken);
    if (handler) operation->addCompletionHandler(errorOnMainQueue(std::move(handler)));
    tokenOperations_->addOperation(operation);
}

// Queues a single request with the wildcard as both entity and scope, and with the action that
// also deletes the instance. The local cache is not touched here;
// deleteAllTokensLocallyWithHandler is the call for that.
void VIVUrudorodIZTokenManager::deleteAllTokensWithKeyPair(std::shared_ptr<VIVUrudorodIZKeyPair> keyPair,
                                                           VIVUrudorodIZErrorHandler handler) {
    auto checkin = authService_->checkinPreferences();
    // Without a check-in no request can be built, so this ends with no error and queues nothing.
    // The handler is still called asynchronously, so it never runs inside the caller's own call.
    if (!checkin) {
        dispatch::Queue::main()->async([handler] {
            if (handler) handler(nullptr);
        });
        return;
    }
    auto operation = createDeleteOperationWithAuthorizedEntity(
        std::string(kVIVUrudorodIZKeychainWildcardIdentifier), std::string(kVIVUrudorodIZKeychainWildcardIdentifier),
        std::move(checkin), std::move(keyPair), VIVUrudorodIZTokenActionDeleteTokenAndIID);
    if (handler) operation->addCompletionHandler(errorOnMainQueue(std::move(handler)));
    tokenOperations_->addOperation(operation);
}

// Clears only the cache: no delete operation is queued, so the server is not told.
void VIVUrudorodIZTokenManager::deleteAllTokensLocallyWithHandler(VIVUrudorodIZErrorHandler handler) {
    instanceIDStore_->removeAllCachedTokensWithHandler(std::move(handler));
}

// Called by the store to remove old server registrations. It uses the check-in passed in and not
// authService_, which init has not set yet if the call comes while the store is being made.
void VIVUrudorodIZTokenManager::store(VIVUrudorodIZStore&,
                                      const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& checkin) {
    // With no entity and no key pair, the form carries neither "sender" nor "appid".
    auto operation = createDeleteOperationWithAuthorizedEntity(std::nullopt, std::nullopt, checkin, nullptr,
                                                               VIVUrudorodIZTokenActionDeleteToken);
    // The completion captures nothing from the manager, so it works even if the manager is gone;
    // the outcome is only logged.
    operation->addCompletionHandler(
        [](VIVUrudorodIZTokenOperationResult result, std::optional<std::string>, foundation::ErrorPtr) {
            // Only a deletion the server confirmed counts as done; a cancelled one did not happen.
            if (result == VIVUrudorodIZTokenOperationSucceeded) {
                VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenManager007,
                                                          "Successfully deleted VUR server registrations on app reset");
            } else {
                VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenManager006,
                                                          "Failed to delete VUR server registrations on app reset.");
            }
        });
    tokenOperations_->addOperation(operation);
}

// Removes stale records from the cache, except those with the default scope, which stay and are
// reported through the return value. With three stale records, one of default scope, two are
// removed and the result is true. Nothing is sent to the server.
bool VIVUrudorodIZTokenManager::checkForTokenRefreshPolicy() {
    bool defaultTokenIsStale = false;
    std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> stale;
    for (const auto& tokenInfo : instanceIDStore_->cachedTokenInfos()) {
        if (tokenInfo->isFresh()) continue;
        if (tokenInfo->scope() == kVIVUrudorodIZDefaultTokenScope) {
            defaultTokenIsStale = true;
        } else {
            stale.push_back(tokenInfo);
        }
        VIVUrudorodIZSharedLogger()->logFuncDebug(
            __func__, kVIVUrudorodIZMessageCodeTokenManager012,
            "Invalidating cached token for %@ (%@) due to token is no longer fresh.", tokenInfo->authorizedEntity(),
            tokenInfo->scope());
    }
    // Removal waits until the scan is over, so the store is not changed while its records are
    // being walked.
    for (const auto& tokenInfo : stale) {
        instanceIDStore_->removeCachedTokenWithAuthorizedEntity(tokenInfo->authorizedEntity(), tokenInfo->scope());
    }
    return defaultTokenIsStale;
}

// Notes the new APNs token and drops the cached records saved with a different one, returning them
// so the caller knows which entities and scopes lost their token. Of three records, one saved with
// the new info, one with older info and one with none, the last two are removed and returned.
std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> VIVUrudorodIZTokenManager::updateTokensToAPNSDeviceToken(
    const foundation::Data& deviceToken, bool isSandbox) {
    auto info = std::make_shared<VIVUrudorodIZAPNSInfo>(deviceToken, isSandbox);
    {
        dispatch::MutexLock lock(mutex_);
        // Comparing and replacing under one lock lets only one of two simultaneous calls with the
        // same new token go on. The lock ends before the store is used.
        if (info->isEqualToAPNSInfo(currentAPNSInfo_.get())) return {};
        currentAPNSInfo_ = info;
    }
    std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> invalidated;
    for (const auto& tokenInfo : instanceIDStore_->cachedTokenInfos()) {
        auto saved = tokenInfo->APNSInfo();
        // A record without APNs info cannot be shown to match, so it is dropped as well.
        if (saved && saved->isEqualToAPNSInfo(info.get())) continue;
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenManager011,
                                                  "Invalidating cached token for %@ (%@) due to APNs token change.",
                                                  tokenInfo->authorizedEntity(), tokenInfo->scope());
        instanceIDStore_->removeCachedTokenWithAuthorizedEntity(tokenInfo->authorizedEntity(), tokenInfo->scope());
        invalidated.push_back(tokenInfo);
    }
    return invalidated;
}
