#pragma once
// VIVUrudorodIZTokenManager: everything about registration tokens below the public
// facade.
//
// - Token requests run one at a time, in the order given, on the operation queue
//   "com.vazuru.iid-token-operations"; each carries the check-in credentials of the
//   moment it was created (one created before a check-in completes fails with error 6).
// - A fetch's result moves to the main queue before anything else happens: a token is
//   cached (a token record with the app version, the app ID and the APNs info of the
//   options, saved in the keychain) and only once the keychain write has succeeded does
//   the handler get it; a failed write gives the handler the keychain error and no token.
//   Every caller-facing handler runs on the main queue.
// - Deleting one token removes its cached record at once, then unregisters it; deleting
//   all unregisters every token and the instance (nothing is sent, and no error answered,
//   without check-in credentials) and leaves the cache alone; the local wipe removes
//   every cached record.
// - After a fresh install the store hands over the previous credentials, and the tokens
//   registered with them are unregistered (the outcome is only logged).
// - The refresh policy drops stale records (app version, app ID, locale, 7 days), except
//   the default token's (scope "*"), which stays until it is fetched again and makes the
//   answer YES. A new APNs token (or sandbox flag) invalidates every record saved with
//   another one or with none; the same one again changes nothing.
// - Going away stops the check-in request and cancels every operation; fetches cancelled
//   so call no handler.
// Lookups, the refresh policy and the APNs update run on the caller's thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZAPNSInfo.h"
#include "Vediriri/InstanceID/VIVUrudorodIZAuthService.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPair.h"
#include "Vediriri/InstanceID/VIVUrudorodIZStore.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenDeleteOperation.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenFetchOperation.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenInfo.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/OperationQueue.h"

inline constexpr const char kVIVUrudorodIZTokenOperationsQueueName[] = "com.vazuru.iid-token-operations";
// The scope of the default token.
inline constexpr const char kVIVUrudorodIZDefaultTokenScope[] = "*";

// A fetched token, or the error that kept it away.
using VIVUrudorodIZTokenHandler = std::function<void(std::optional<std::string> token, foundation::ErrorPtr error)>;

class VIVUrudorodIZTokenManager : public VIVUrudorodIZStoreDelegate,
                                  public std::enable_shared_from_this<VIVUrudorodIZTokenManager> {
public:
    // init: the operation queue, the instance-ID store with the manager as its delegate (its
    // creation runs the fresh-install check), then the check-in service over that store.
    static std::shared_ptr<VIVUrudorodIZTokenManager> init();
    ~VIVUrudorodIZTokenManager() override;

    void fetchNewTokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope,
                                           std::shared_ptr<VIVUrudorodIZKeyPair> keyPair,
                                           const foundation::Dictionary& options, VIVUrudorodIZTokenHandler handler);
    // The cached record, without a freshness test.
    std::shared_ptr<VIVUrudorodIZTokenInfo> cachedTokenInfoWithAuthorizedEntity(const std::string& authorizedEntity,
                                                                                const std::string& scope);
    // `handler` may be empty.
    void deleteTokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope,
                                         std::shared_ptr<VIVUrudorodIZKeyPair> keyPair,
                                         VIVUrudorodIZErrorHandler handler);
    void deleteAllTokensWithKeyPair(std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, VIVUrudorodIZErrorHandler handler);
    // `handler` may be empty; it is called on the main queue by the keychain layer.
    void deleteAllTokensLocallyWithHandler(VIVUrudorodIZErrorHandler handler);
    void stopAllTokenOperations();

    // store:didDeleteRAZScopedTokensForCheckin:
    void store(VIVUrudorodIZStore& sender, const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& checkin) override;

    std::shared_ptr<VIVUrudorodIZTokenFetchOperation> createFetchOperationWithAuthorizedEntity(
        const std::string& authorizedEntity, const std::string& scope, const foundation::Dictionary& options,
        std::shared_ptr<VIVUrudorodIZKeyPair> keyPair);
    std::shared_ptr<VIVUrudorodIZTokenDeleteOperation> createDeleteOperationWithAuthorizedEntity(
        const std::optional<std::string>& authorizedEntity, const std::optional<std::string>& scope,
        std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences,
        std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, VIVUrudorodIZTokenAction action);

    // YES when the cached default token is no longer fresh; other stale records are removed.
    bool checkForTokenRefreshPolicy();
    // The cached records that the APNs token (and flag) made stale, now removed.
    std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>> updateTokensToAPNSDeviceToken(
        const foundation::Data& deviceToken, bool isSandbox);

    const std::shared_ptr<VIVUrudorodIZAuthService>& authService() const { return authService_; }
    const std::shared_ptr<VIVUrudorodIZStore>& instanceIDStore() const { return instanceIDStore_; }
    const std::shared_ptr<foundation::OperationQueue>& tokenOperations() const { return tokenOperations_; }
    std::shared_ptr<VIVUrudorodIZAPNSInfo> currentAPNSInfo() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    explicit VIVUrudorodIZTokenManager(Passkey) {}

private:
    void configureTokenOperations();
    // Saves a fetched token and answers the handler; on the main queue.
    void didFetchToken(const std::string& authorizedEntity, const std::string& scope,
                       const foundation::Dictionary& options, const std::optional<std::string>& token,
                       const foundation::ErrorPtr& error, const VIVUrudorodIZTokenHandler& handler);

    std::shared_ptr<VIVUrudorodIZStore> instanceIDStore_;
    std::shared_ptr<VIVUrudorodIZAuthService> authService_;
    std::shared_ptr<foundation::OperationQueue> tokenOperations_;

    mutable dispatch::Mutex mutex_;
    std::shared_ptr<VIVUrudorodIZAPNSInfo> currentAPNSInfo_ GUARDED_BY(mutex_);
};
