#pragma once
// VIVUrudorodIZ: the instance-ID library's public entry point.
//
// The class registers itself with the core as the library "ved-iid" when the program is
// loaded; the default app's component container creates the one instance (lazily, for
// VIVUrudorodIZInstanceProvider) and the core configures it with the default app's
// options (the sender ID is required: without one configuration raises the exception
// "com.vediriri.instanceid"). It offers the instance ID, registration tokens for an
// (authorized entity, scope) pair and their deletion, deletion of the whole identity and,
// for cloud messaging, the check-in credentials.
//
// Public operations answer their handlers on the main thread, always asynchronously
// (identity deletion answers at once when it ends on the main thread). A missing handler
// is logged ("Invalid nil handler.") and the call does nothing. Bad arguments are
// answered as errors of the domain "com.vediriri.iid", checked in this order: a "raz"
// scope (any case) without an APNs token (1001) or with one that is not data (7), an
// empty entity (1003), an empty scope (1004), no key-pair store (1005); a key pair that
// cannot be loaded gives 1006.
//
// The default token (entity = the sender ID, scope "*") is kept current: one fetch at a
// time, every waiting caller answered by it; a failed fetch is retried after 12, 24, 38
// and 56 seconds on the installed clock and given up at the fifth failure of the
// instance's life. A new default token, a refreshed one and a failed fetch are announced
// through the calling thread's notification queue (as soon as possible). When cloud
// messaging is present and its automatic initialisation is on, configuration fetches a
// missing default token and schedules a check-in. A new APNs token (announced by cloud
// messaging) re-registers the tokens it made stale.
//
// Threads. Handlers are answered on the main queue; what runs on the caller's thread:
// - any thread: token() (getIDWithHandler's derivation calls it from a global queue), and so
//   defaultTokenWithHandler() and tokenWithAuthorizedEntity(), which a fetch started there
//   sends from there; getIDWithHandler() and instanceIDWithHandler() (the work runs on a
//   global queue); deleteIDWithHandler() (it answers at once only when called on the main
//   thread); appInstanceID() (the measurement worker queue calls it); instanceID(); every
//   property (they are locked) and isSandboxApp() (decided once, locked).
// - the main thread only, checked at entry: notifyAPNSTokenIsSet() (messaging announces its
//   APNs token there) and performDefaultTokenHandlerWithToken() (a fetch's answers and its
//   retries arrive on the main queue).
// - not tied to a thread by any rule, so not checked: deleteTokenWithAuthorizedEntity() and
//   the check-in readers (messaging calls them on the main thread, hosts may call them
//   anywhere), configuration (configureWithApp() and what it calls, on the configuring
//   thread), setDefaultRAZToken() (its notification goes to the calling thread's queue), the
//   local identity reset (notifyIdentityReset() runs on the thread that posts the
//   invalidation) and the start-up steps.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Core/VEDComponent.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCombinedHandler.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairStore.h"
#include "Vediriri/InstanceID/VIVUrudorodIZResult.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenManager.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

class VAVIze;
class VEDOptions;

// The messaging scope, for which an APNs token is required.
inline constexpr const char kVIVUrudorodIZScopeVediririMessaging[] = "raz";
// The library as registered with the core.
inline constexpr const char kVIVUrudorodIZLibraryName[] = "ved-iid";
// The class name, and the operations the measurement engine calls by name, on the
// caller's thread: the class operation runtime::Id() (instanceID()) and the instance
// operation std::optional<std::string>(foundation::Error* error).
inline constexpr const char kVIVUrudorodIZClassName[] = "VIVUrudorodIZ";
inline constexpr const char kVIVUrudorodIZInstanceIDSelector[] = "instanceID";
inline constexpr const char kVIVUrudorodIZAppInstanceIDSelector[] = "appInstanceID:";
// Domain of configuration errors, and name of the configuration exception.
inline constexpr const char kVIVUrudorodIZConfigurationDomain[] = "com.vediriri.instanceid";

// Posted through the calling thread's default notification queue, as soon as possible:
// the default token was set to a new value (object: the token, or null);
inline constexpr const char kVIVUrudorodIZDefaultVURTokenNotification[] = "com.vediriri.iid.notif.raz-token";
// a default-token fetch gave a non-empty token other than the previous one (object: it);
inline constexpr const char kVIVUrudorodIZTokenRefreshNotification[] = "com.vediriri.iid.notif.refresh-token";
// a default-token fetch failed (object: Value::object of a copy of the error).
inline constexpr const char kVIVUrudorodIZDefaultVURTokenFailNotification[] = "com.vediriri.iid.notif.raz-token-fail";

// The key under which the component container creates and caches the instance.
class VIVUrudorodIZInstanceProvider {
public:
    virtual ~VIVUrudorodIZInstanceProvider() = default;
    static runtime::Protocol protocol() {
        return runtime::Protocol::of<VIVUrudorodIZInstanceProvider>("VIVUrudorodIZInstanceProvider");
    }
};

using VIVUrudorodIZResultHandler =
    std::function<void(std::shared_ptr<VIVUrudorodIZResult> result, foundation::ErrorPtr error)>;
using VIVUrudorodIZIdentityHandler =
    std::function<void(std::optional<std::string> identity, foundation::ErrorPtr error)>;
using VIVUrudorodIZKeyPairHandler =
    std::function<void(std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, foundation::ErrorPtr error)>;
using VIVUrudorodIZDefaultTokenCombinedHandler = VIVUrudorodIZCombinedHandler<std::optional<std::string>>;

class VIVUrudorodIZ : public runtime::Object, public VIVUrudorodIZInstanceProvider {
public:
    // ---- Class side ----
    // The runtime class "VIVUrudorodIZ" (a VEDLibrary with "componentsToRegister" and
    // "configureWithApp:" and "instanceID"; instances answer "appInstanceID:"), registered
    // on first use.
    static std::shared_ptr<runtime::Class> runtimeClassObject();
    // The load-time registration with the core.
    static void load();
    static std::vector<std::shared_ptr<VEDComponent>> componentsToRegister();
    // Configures the instance for the default app; other apps are only logged (1002).
    static void configureWithApp(std::shared_ptr<VAVIze> app);
    // The test instance when one was made, else the default app's (created on first use);
    // null while there is no default app.
    static std::shared_ptr<VIVUrudorodIZ> instanceID();
    // A new started instance that instanceID() answers from now on.
    static std::shared_ptr<VIVUrudorodIZ> instanceIDForTests();
    // Raises "com.vediriri.instanceid" with "Could not configure Vediriri InstanceID. <reason>".
    [[noreturn]] static void exitWithReason(const std::string& reason, const std::shared_ptr<VAVIze>& app);

    static constexpr long maxRetryCountForDefaultToken() { return 5; }
    static constexpr long minIntervalForDefaultTokenRetry() { return 10; }
    static constexpr long maxRetryIntervalForDefaultTokenInSeconds() { return 1200; }

    // initPrivately: a new instance, not started.
    static std::shared_ptr<VIVUrudorodIZ> initPrivately();
    ~VIVUrudorodIZ() override;

    // ---- Public operations ----
    // The cached default token; without one, starts (or joins) a fetch and answers nothing.
    std::optional<std::string> token();
    // The instance ID with the default token (fetched when none is cached); `handler` may be empty.
    void instanceIDWithHandler(VIVUrudorodIZResultHandler handler);
    void getIDWithHandler(VIVUrudorodIZIdentityHandler handler);
    void deleteIDWithHandler(VIVUrudorodIZErrorHandler handler);
    // `options` may hold "apns_token" (data) and "apns_sandbox" (a number).
    void tokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope,
                                   const std::optional<foundation::Dictionary>& options,
                                   VIVUrudorodIZTokenHandler handler);
    void deleteTokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope,
                                         VIVUrudorodIZErrorHandler handler);

    // ---- For cloud messaging: the check-in record in use, from memory only ----
    bool tryToLoadValidCheckinInfo();
    std::optional<std::string> deviceAuthID();
    std::optional<std::string> secretToken();
    std::optional<std::string> versionInfo();

    // ---- Private category ----
    void fetchCheckinInfoWithHandler(VIVUrudorodIZCheckinHandler handler);
    // The instance ID, synchronously (may load or generate the key pair).
    std::optional<std::string> appInstanceID(foundation::Error* error);

    // ---- Start-up and configuration ----
    void start();
    void setupTokenManager();
    void setupKeyPairManager();
    void setupNotificationListeners();
    void configureInstanceIDWithOptions(const std::shared_ptr<VEDOptions>& options, const std::shared_ptr<VAVIze>& app);
    // Loads the key pair on a global queue and answers on the main queue; `handler` may be empty.
    void asyncLoadKeyPairWithHandler(VIVUrudorodIZKeyPairHandler handler);
    // Deletes the cached tokens, the key pair and the check-in locally; `handler` may be empty.
    void deleteIdentityWithHandler(VIVUrudorodIZErrorHandler handler);
    void notifyIdentityReset();

    // ---- Default token ----
    std::optional<std::string> cachedTokenIfAvailable();
    void setDefaultRAZToken(std::optional<std::string> token);
    void defaultTokenWithHandler(VIVUrudorodIZTokenHandler handler);
    void defaultTokenWithRetry(bool isRetry, VIVUrudorodIZTokenHandler handler);
    void performDefaultTokenHandlerWithToken(const std::optional<std::string>& token,
                                             const foundation::ErrorPtr& error);
    long retryIntervalToFetchDefaultToken();
    void retryGetDefaultTokenAfter(double seconds);
    void didCompleteConfigure();
    bool isRAZAutoInitEnabled();

    // ---- APNs token and environment ----
    void notifyAPNSTokenIsSet(const foundation::Notification& notification);
    bool isSandboxApp();

    // ---- Properties ----
    std::optional<std::string> razSenderID() const;
    void setRazSenderID(std::optional<std::string> value);
    std::optional<std::string> vediririAppID() const;
    void setVediririAppID(std::optional<std::string> value);
    // The APNs token state, the retry count and the waiting handlers change only inside the APNs
    // token change and the default-token fetch.
    std::optional<foundation::Data> apnsTokenData() const;
    long apnsTokenType() const;
    std::optional<std::string> APNSTupleString() const;
    std::optional<std::string> defaultRAZToken() const;
    long retryCountForDefaultToken() const;
    // Set by start(), before the instance is handed out; null until then.
    const std::shared_ptr<VIVUrudorodIZTokenManager>& tokenManager() const { return tokenManager_; }

    struct Passkey {
        explicit Passkey() = default;
    };
    explicit VIVUrudorodIZ(Passkey) {}

private:
    std::weak_ptr<VIVUrudorodIZ> weakSelf();
    std::shared_ptr<VIVUrudorodIZ> strongSelf();
    // The sandbox flag of an APNs token of that type: 1 sandbox, 0 the profile's, others production.
    bool isSandboxForTokenType(long type);
    // The two ends of a default-token request (on the main queue).
    void defaultTokenFetchDidSucceed(const std::optional<std::string>& token, const foundation::Dictionary& options,
                                     bool messagingExisted);
    void defaultTokenFetchDidFail(const foundation::ErrorPtr& error);

    std::shared_ptr<VIVUrudorodIZTokenManager> tokenManager_;
    std::shared_ptr<VIVUrudorodIZKeyPairStore> keyPairStore_;

    mutable dispatch::Mutex mutex_;
    std::optional<std::string> razSenderID_ GUARDED_BY(mutex_);
    std::optional<std::string> vediririAppID_ GUARDED_BY(mutex_);
    std::optional<foundation::Data> apnsTokenData_ GUARDED_BY(mutex_);
    long apnsTokenType_ GUARDED_BY(mutex_) = 0;
    std::optional<std::string> APNSTupleString_ GUARDED_BY(mutex_);
    std::optional<std::string> defaultRAZToken_ GUARDED_BY(mutex_);
    long retryCountForDefaultToken_ GUARDED_BY(mutex_) = 0;
    std::shared_ptr<VIVUrudorodIZDefaultTokenCombinedHandler> defaultTokenFetchHandler_ GUARDED_BY(mutex_);
    // Set up at start; removed by the destructor.
    std::vector<foundation::NotificationCenter::ObserverToken> observers_;
};
