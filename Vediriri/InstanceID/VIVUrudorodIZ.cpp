/*
 * Gives the default app one instance-ID object and answers its requests for tokens, identity and
 * check-in data. The object comes from the app's component container, and start() has to build its
 * token manager and key-pair store before it is used. A token request checks its arguments, waits
 * for the check-in, tries the cache, loads the key pair and only then asks the token manager;
 * deletions take a similar path. These steps are chained through handlers, mostly ending on the
 * main queue, while fields such as the sender ID are guarded by mutex_.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDComponentType.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "Vediriri/InstanceID/detail/FacadeState.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/utilities/AppEnvironmentUtil.h"

using foundation::ErrorPtr;

namespace {

constexpr const char kFacadeInvalidNilHandler[] = "Invalid nil handler.";

// An instance kept here takes precedence over the container's; the mutex is needed because
// instanceID() can be called from several threads.
struct FacadeTestInstanceSlot {
    dispatch::Mutex mutex;
    std::shared_ptr<VIVUrudorodIZ> instance GUARDED_BY(mutex);
};

FacadeTestInstanceSlot& facadeTestInstanceSlot() {
    // Built on first use and not destroyed at exit, so code that runs late in shutdown still finds
    // a valid mutex.
    static foundation::NeverDestroyed<FacadeTestInstanceSlot> slot;
    return *slot;
}

ErrorPtr facadeError(long code, foundation::Dictionary userInfo = {}) {
    return std::make_shared<foundation::Error>(errorWithVIVUrudorodIZErrorCode(code, std::move(userInfo)));
}

// The stores report through an error out-parameter that may stay unset; an unset one becomes null
// here, so handlers can test the pointer.
ErrorPtr facadeErrorOrNull(const foundation::Error& error) {
    return VIVUrudorodIZHasError(error) ? std::make_shared<foundation::Error>(error) : nullptr;
}

// Queues the block even when called on the main thread, so the caller has returned before its
// handler runs.
void answerOnMainQueue(dispatch::Block block) { dispatch::Queue::main()->async(std::move(block)); }

}  // namespace

namespace vediriri_instanceid::detail {

void forgetTestInstance() {
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // instance's destructor runs with the mutex released.
    std::shared_ptr<VIVUrudorodIZ> previous;
    auto& slot = facadeTestInstanceSlot();
    dispatch::MutexLock lock(slot.mutex);
    previous.swap(slot.instance);
}

}  // namespace vediriri_instanceid::detail

// ---- Class side ----

std::shared_ptr<runtime::Class> VIVUrudorodIZ::runtimeClassObject() {
    // The initializer runs once, even with several threads arriving together, so the class is
    // registered a single time and later calls return the same object.
    static const foundation::NeverDestroyed<std::shared_ptr<runtime::Class>> cls([] {
        auto made = runtime::Class::make<VIVUrudorodIZ>(kVIVUrudorodIZClassName);
        VEDLibrary::adopt(*made, &VIVUrudorodIZ::componentsToRegister, &VIVUrudorodIZ::configureWithApp);
        // Lets callers that know only the class name and the selector get the instance.
        made->addClassMethod<runtime::Id()>(kVIVUrudorodIZInstanceIDSelector,
                                            []() -> runtime::Id { return instanceID(); });
        made->addInstanceMethod<VIVUrudorodIZ, std::optional<std::string>(foundation::Error*)>(
            kVIVUrudorodIZAppInstanceIDSelector,
            [](VIVUrudorodIZ& self, foundation::Error* error) { return self.appInstanceID(error); });
        runtime::registerClass(made);
        return made;
    }());
    return *cls;
}

void VIVUrudorodIZ::load() {
    VAVIze::registerInternalLibrary(runtimeClassObject(), kVIVUrudorodIZLibraryName,
                                    VIVUrudorodIZCurrentLibraryVersion());
}

std::vector<std::shared_ptr<VEDComponent>> VIVUrudorodIZ::componentsToRegister() {
    // Marked cacheable so the container can keep the instance: another creation would run start()
    // again and add a second object with its own stores and observers.
    auto creationBlock = [](VEDComponentContainer&, bool* isCacheable) -> runtime::Id {
        *isCacheable = true;
        auto instance = initPrivately();
        instance->start();
        return instance;
    };
    // Lazy timing puts off start() and its file work until the instance is first asked for, which
    // configureWithApp does for the default app.
    return {VEDComponent::componentWithProtocol(VIVUrudorodIZInstanceProvider::protocol(), VEDInstantiationTimingLazy,
                                                {}, creationBlock)};
}

void VIVUrudorodIZ::configureWithApp(std::shared_ptr<VAVIze> app) {
    // The instance holds one sender ID and one app ID, so configuring it from a second app would
    // overwrite the default app's values.
    if (!app->isDefaultApp()) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeVediriri002,
                                                  "Vediriri Instance ID only works with the default app.");
        return;
    }
    if (auto instance = instanceID()) instance->configureInstanceIDWithOptions(app->options(), app);
}

std::shared_ptr<VIVUrudorodIZ> VIVUrudorodIZ::instanceID() {
    {
        // The inner block frees the slot's mutex before the app and its container are asked, since
        // creating the instance there can run a good deal of other code.
        auto& slot = facadeTestInstanceSlot();
        dispatch::MutexLock lock(slot.mutex);
        if (slot.instance) return slot.instance;
    }
    auto app = VAVIze::defaultApp();
    return VEDComponentType::instanceForProtocol<VIVUrudorodIZ>(VIVUrudorodIZInstanceProvider::protocol(),
                                                                app ? app->container() : nullptr);
}

std::shared_ptr<VIVUrudorodIZ> VIVUrudorodIZ::instanceIDForTests() {
    auto instance = initPrivately();
    // Started before it goes into the slot, so another thread cannot pick up an instance that has
    // no token manager yet.
    instance->start();
    // Lives outside the locked block, so a replaced instance is released only after the mutex is
    // free.
    std::shared_ptr<VIVUrudorodIZ> previous;
    {
        auto& slot = facadeTestInstanceSlot();
        dispatch::MutexLock lock(slot.mutex);
        previous = std::exchange(slot.instance, instance);
    }
    return instance;
}

void VIVUrudorodIZ::exitWithReason(const std::string& reason, const std::shared_ptr<VAVIze>&) {
    // It has to throw, not return: configureInstanceIDWithOptions goes on to use its options as
    // non-null after this call.
    throw foundation::Exception(kVIVUrudorodIZConfigurationDomain,
                                foundation::format("Could not configure Vediriri InstanceID. %@", reason));
}

std::shared_ptr<VIVUrudorodIZ> VIVUrudorodIZ::initPrivately() {
    runtimeClassObject();  // instances answer their operations by name
    return std::make_shared<VIVUrudorodIZ>(Passkey());
}

VIVUrudorodIZ::~VIVUrudorodIZ() {
    // The center would otherwise keep the blocks. They hold only weak pointers to this object, or
    // it could not be destroyed while they are registered.
    for (auto observer : observers_) foundation::NotificationCenter::defaultCenter().removeObserver(observer);
}

std::weak_ptr<VIVUrudorodIZ> VIVUrudorodIZ::weakSelf() { return strongSelf(); }

std::shared_ptr<VIVUrudorodIZ> VIVUrudorodIZ::strongSelf() {
    // Works only while a shared_ptr owns the object, so not in the constructor or destructor; this
    // is one reason why start() is a separate step after make_shared.
    return std::static_pointer_cast<VIVUrudorodIZ>(shared_from_this());
}

// ---- Start-up ----

void VIVUrudorodIZ::start() {
    // The order matters: the directory comes before the stores that write to it, the token manager
    // before the key-pair set-up that may tell it to delete tokens, and the listeners last, since
    // their notifications use both.
    if (!VIVUrudorodIZStore::hasSubDirectory(kVIVUrudorodIZSubDirectoryName)) {
        // A failure is logged; the stores then report their own failed writes.
        (void)VIVUrudorodIZStore::createSubDirectory(kVIVUrudorodIZSubDirectoryName);
    }
    setupTokenManager();
    setupKeyPairManager();
    setupNotificationListeners();
}

void VIVUrudorodIZ::setupTokenManager() { tokenManager_ = VIVUrudorodIZTokenManager::init(); }

void VIVUrudorodIZ::setupKeyPairManager() {
    keyPairStore_ = std::make_shared<VIVUrudorodIZKeyPairStore>();
    // Tokens are requested with a key pair, so once the stored pairs are invalidated the local
    // tokens are dropped too. Nobody waits for the result, hence the null handler.
    if (keyPairStore_->invalidateKeyPairsIfNeeded()) tokenManager_->deleteAllTokensLocallyWithHandler(nullptr);
}

void VIVUrudorodIZ::setupNotificationListeners() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Removing earlier observers first keeps a repeated call from registering twice, which would
    // run the identity reset twice for one notification.
    for (auto observer : observers_) center.removeObserver(observer);
    observers_.clear();
    // A strong pointer in the blocks would keep the object alive through the center, and the
    // destructor that removes them would never run.
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    observers_.push_back(center.addObserver(kVIVUrudorodIZIdentityInvalidatedNotification, foundation::Value(),
                                            [weak](const foundation::Notification&) {
                                                if (auto self = weak.lock()) self->notifyIdentityReset();
                                            }));
    observers_.push_back(center.addObserver(kVIVUrudorodIZAPNSTokenNotification, foundation::Value(),
                                            [weak](const foundation::Notification& notification) {
                                                if (auto self = weak.lock()) self->notifyAPNSTokenIsSet(notification);
                                            }));
}

// ---- Configuration ----

void VIVUrudorodIZ::configureInstanceIDWithOptions(const std::shared_ptr<VEDOptions>& options,
                                                   const std::shared_ptr<VAVIze>& app) {
    // Null options count as a missing sender ID, so both end in the exception below.
    auto senderID = options ? options->VURSenderID() : std::nullopt;
    if (!senderID || senderID->empty()) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeVediriri000,
                                                  "Vediriri not set up correctly, nil or empty senderID.");
        exitWithReason("VUR_SENDER_ID must not be nil or empty.", app);
    }
    setRazSenderID(senderID);
    setVediririAppID(options->vazuruAppID());
    // In an app extension the IDs are stored but the completion step is left out.
    if (!utilities::VZUAppEnvironmentUtil::isAppExtension()) didCompleteConfigure();
}

// ---- Tokens ----

void VIVUrudorodIZ::tokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope,
                                              const std::optional<foundation::Dictionary>& options,
                                              VIVUrudorodIZTokenHandler handler) {
    // Without a handler there is nobody to answer, so the request is logged and dropped before any
    // work starts.
    if (!handler) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeInstanceID000,
                                                  kFacadeInvalidNilHandler);
        return;
    }
    // A copy, because keys are added below and the caller's dictionary must stay as it was.
    foundation::Dictionary tokenOptions = options.value_or(foundation::Dictionary());
    const foundation::Value* apnsToken = tokenOptions.count(kVIVUrudorodIZTokenOptionsAPNSKey)
                                             ? &tokenOptions.at(kVIVUrudorodIZTokenOptionsAPNSKey)
                                             : nullptr;
    // The sandbox flag is worked out only when an APNS token came without one; a value given by
    // the caller is kept.
    if (apnsToken && !tokenOptions.count(kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey)) {
        tokenOptions[kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey] = foundation::Value(isSandboxApp());
    }

    // Wraps the handler once, so that each way out below, from a failed check to a fetched token,
    // reaches the caller on the main queue.
    auto answer = [handler](std::optional<std::string> token, ErrorPtr error) {
        answerOnMainQueue([handler, token = std::move(token), error] { handler(token, error); });
    };

    // The first failing check decides the error: a VUR scope without an APNS token reports
    // MissingAPNSToken even if the entity is empty too. The null check also has to precede the
    // isData() check, which dereferences the token.
    std::optional<long> invalid;
    if (VIVUrudorodIZIsValidVURScope(scope) && !apnsToken) {
        invalid = kVIVUrudorodIZErrorCodeMissingAPNSToken;
    } else if (VIVUrudorodIZIsValidVURScope(scope) && !apnsToken->isData()) {
        invalid = kVIVUrudorodIZErrorCodeInvalidRequest;
    } else if (authorizedEntity.empty()) {
        invalid = kVIVUrudorodIZErrorCodeInvalidAuthorizedEntity;
    } else if (scope.empty()) {
        invalid = kVIVUrudorodIZErrorCodeInvalidScope;
    } else if (!keyPairStore_) {
        // The store is made by start(), so a null one means the instance was not started.
        invalid = kVIVUrudorodIZErrorCodeInvalidStart;
    }
    if (invalid) {
        answer(std::nullopt, facadeError(*invalid));
        return;
    }

    // Added before the options are captured, so that the cache comparison and the fetch both see
    // the app ID.
    if (auto appID = vediririAppID()) tokenOptions[kVIVUrudorodIZTokenOptionsVediririAppIDKey] = *appID;

    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    // Waits for a successful check-in, whose preferences are not used here. The weak pointer keeps
    // a pending request from prolonging the object's life.
    tokenManager_->authService()->fetchCheckinInfoWithHandler(
        [weak, authorizedEntity, scope, tokenOptions, answer](std::shared_ptr<VIVUrudorodIZCheckinPreferences>,
                                                              ErrorPtr error) {
            if (error) {
                answer(std::nullopt, error);
                return;
            }
            auto self = weak.lock();
            if (!self) return;
            // Only a fresh token is answered from the cache: a stale one (another app version,
            // app ID or locale, or a week old) is what a refresh asks to replace.
            auto cached = self->tokenManager_->cachedTokenInfoWithAuthorizedEntity(authorizedEntity, scope);
            if (cached && cached->isFresh()) {
                auto requested = VIVUrudorodIZAPNSInfo::initWithTokenOptionsDictionary(tokenOptions);
                auto saved = cached->APNSInfo();
                // The cached token is reused if neither side has APNS info or if both agree. A
                // request that brings APNS info when the saved token has none goes on to fetch a
                // new token.
                if ((!saved && !requested) || (saved && saved->isEqualToAPNSInfo(requested.get()))) {
                    answer(cached->token(), nullptr);
                    return;
                }
            }
            self->asyncLoadKeyPairWithHandler([weak, authorizedEntity, scope, tokenOptions, answer](
                                                  std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, ErrorPtr error) {
                if (error || !keyPair) {
                    // Whatever went wrong with the key pair, the caller gets this one code; the
                    // underlying error is logged, at debug level, by asyncLoadKeyPairWithHandler.
                    answer(std::nullopt, facadeError(kVIVUrudorodIZErrorCodeInvalidKeyPair));
                    return;
                }
                if (auto self = weak.lock()) {
                    self->tokenManager_->fetchNewTokenWithAuthorizedEntity(authorizedEntity, scope, keyPair,
                                                                           tokenOptions, answer);
                }
            });
        });
}

void VIVUrudorodIZ::deleteTokenWithAuthorizedEntity(const std::string& authorizedEntity, const std::string& scope,
                                                    VIVUrudorodIZErrorHandler handler) {
    if (!handler) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeInstanceID001,
                                                  kFacadeInvalidNilHandler);
        return;
    }
    // Held strongly, unlike in the token request: the answer has to clear this object's default
    // token, so the object lives until the deletion is done.
    auto self = strongSelf();
    auto answer = [self, authorizedEntity, scope, handler](ErrorPtr error) {
        // Only the default token is also kept on this object, so it is cleared just when both the
        // entity and the scope match it. A token deleted for the same sender under another scope
        // leaves it in place, as does a failed deletion.
        if (!error && authorizedEntity == self->razSenderID() && scope == kVIVUrudorodIZDefaultTokenScope) {
            self->setDefaultRAZToken(std::nullopt);
        }
        answerOnMainQueue([handler, error] { handler(error); });
    };

    std::optional<long> invalid;
    // No APNS checks as in the token request, since a deletion takes no options.
    if (authorizedEntity.empty()) {
        invalid = kVIVUrudorodIZErrorCodeInvalidAuthorizedEntity;
    } else if (scope.empty()) {
        invalid = kVIVUrudorodIZErrorCodeInvalidScope;
    } else if (!keyPairStore_) {
        invalid = kVIVUrudorodIZErrorCodeInvalidStart;
    }
    if (invalid) {
        answer(facadeError(*invalid));
        return;
    }

    // Check-in first, then the key pair, then the deletion itself; an error at one step ends the
    // chain and leaves the token where it is.
    tokenManager_->authService()->fetchCheckinInfoWithHandler(
        [self, authorizedEntity, scope, answer](std::shared_ptr<VIVUrudorodIZCheckinPreferences>, ErrorPtr error) {
            if (error) {
                answer(error);
                return;
            }
            self->asyncLoadKeyPairWithHandler(
                [self, authorizedEntity, scope, answer](std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, ErrorPtr error) {
                    if (error || !keyPair) {
                        answer(facadeError(kVIVUrudorodIZErrorCodeInvalidKeyPair));
                        return;
                    }
                    self->tokenManager_->deleteTokenWithAuthorizedEntity(authorizedEntity, scope, keyPair, answer);
                });
        });
}

// ---- Instance ID ----

void VIVUrudorodIZ::getIDWithHandler(VIVUrudorodIZIdentityHandler handler) {
    if (!handler) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeInstanceID003,
                                                  kFacadeInvalidNilHandler);
        return;
    }
    if (!keyPairStore_) {
        // This error is queued as well, so the handler does not run inside the call.
        answerOnMainQueue([handler] { handler(std::nullopt, facadeError(kVIVUrudorodIZErrorCodeInvalidStart)); });
        return;
    }
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    // appIdentityWithError works synchronously in the key-pair store, so it is kept off the main
    // thread.
    dispatch::globalQueue(dispatch::Priority::Default)->async([weak, handler] {
        auto self = weak.lock();
        if (!self) return;
        foundation::Error error;
        auto identity = self->keyPairStore_->appIdentityWithError(&error);
        // Starts the default-token fetch when no default token is cached.
        if (identity) self->token();
        answerOnMainQueue([handler, identity, error = facadeErrorOrNull(error)] { handler(identity, error); });
    });
}

void VIVUrudorodIZ::instanceIDWithHandler(VIVUrudorodIZResultHandler handler) {
    // A null handler is accepted here: getIDWithHandler gets a block of its own, so the identity
    // is still loaded and a missing default token still fetched.
    auto answer = [handler](std::shared_ptr<VIVUrudorodIZResult> result, ErrorPtr error) {
        if (handler) handler(std::move(result), std::move(error));
    };
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    getIDWithHandler([weak, answer](std::optional<std::string> identity, ErrorPtr error) {
        if (error) {
            answer(nullptr, error);
            return;
        }
        auto self = weak.lock();
        if (!self) return;
        auto result = std::make_shared<VIVUrudorodIZResult>();
        result->setInstanceID(identity);
        // With a cached token the answer comes at once. Otherwise the result, already holding the
        // identity, waits for the default token, and if that fails the caller gets only the error.
        if (auto token = self->cachedTokenIfAvailable()) {
            result->setToken(token);
            answer(result, nullptr);
            return;
        }
        self->defaultTokenWithHandler([result, answer](std::optional<std::string> token, ErrorPtr error) {
            if (error) {
                answer(nullptr, error);
                return;
            }
            result->setToken(token);
            answer(result, nullptr);
        });
    });
}

// ---- Identity deletion ----

void VIVUrudorodIZ::deleteIDWithHandler(VIVUrudorodIZErrorHandler handler) {
    if (!handler) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeInstanceID004,
                                                  kFacadeInvalidNilHandler);
        return;
    }
    auto answer = [handler](ErrorPtr error) {
        // On the main thread the handler runs directly, so it may be called before
        // deleteIDWithHandler returns, for instance when the store is missing.
        if (dispatch::isMainThread()) {
            handler(error);
        } else {
            answerOnMainQueue([handler, error] { handler(error); });
        }
    };
    if (!keyPairStore_) {
        answer(facadeError(kVIVUrudorodIZErrorCodeInvalidStart));
        return;
    }
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    // Deleting the tokens needs the key pair, so they go first and the identity, which includes
    // that pair, afterwards. If the tokens cannot be deleted, the identity stays.
    asyncLoadKeyPairWithHandler([weak, answer](std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, ErrorPtr error) {
        if (error || !keyPair) {
            answer(facadeError(kVIVUrudorodIZErrorCodeInvalidKeyPair));
            return;
        }
        auto self = weak.lock();
        if (!self) return;
        self->tokenManager_->deleteAllTokensWithKeyPair(keyPair, [weak, answer](ErrorPtr error) {
            if (error) {
                answer(error);
                return;
            }
            if (auto self = weak.lock()) self->deleteIdentityWithHandler(answer);
        });
    });
}

void VIVUrudorodIZ::deleteIdentityWithHandler(VIVUrudorodIZErrorHandler handler) {
    auto answer = [handler](ErrorPtr error) {
        if (handler) handler(std::move(error));
    };
    // Keeps the object alive through the chain below, so that a reset once begun is not cut short
    // by the last outside reference going away.
    auto self = strongSelf();
    tokenManager_->deleteAllTokensLocallyWithHandler([self, answer](ErrorPtr error) {
        // Cleared before the error is looked at, so the default token is gone even when deleting
        // the local tokens failed.
        self->setDefaultRAZToken(std::nullopt);
        if (error) {
            answer(error);
            return;
        }
        self->keyPairStore_->deleteSavedKeyPairWithSubtype(
            kVIVUrudorodIZKeyPairSubType, [self, answer](ErrorPtr keyPairError) {
                // The creation-time file is removed even if deleting the key pair failed. If both
                // fail, the key pair's error is the one passed on.
                foundation::Error plistError;
                (void)self->keyPairStore_->removeKeyPairCreationTimePlistWithError(&plistError);  // read below
                if (ErrorPtr cause = keyPairError ? keyPairError : facadeErrorOrNull(plistError)) {
                    // The caller sees a general code, with the real cause under the
                    // underlying-error key.
                    answer(facadeError(kVIVUrudorodIZErrorCodeUnknown,
                                       {{foundation::NSUnderlyingErrorKey, foundation::Value::object(cause)}}));
                    return;
                }
                // The check-in is reset last, and only after the tokens and the key pair are gone.
                self->tokenManager_->authService()->resetCheckinWithHandler([self, answer](ErrorPtr error) {
                    if (error) {
                        answer(error);
                        return;
                    }
                    // With auto-init on, a new default token is requested half a second later. The
                    // answer below does not wait for it, and the weak pointer lets the object go
                    // in the meantime.
                    if (self->isRAZAutoInitEnabled()) {
                        std::weak_ptr<VIVUrudorodIZ> weak = self;
                        dispatch::Queue::main()->after(0.5, [weak] {
                            if (auto self = weak.lock()) self->defaultTokenWithHandler(nullptr);
                        });
                    }
                    answer(nullptr);
                });
            });
    });
}

// A notification has no caller to answer, so errors of this reset end here.
void VIVUrudorodIZ::notifyIdentityReset() { deleteIdentityWithHandler(nullptr); }

void VIVUrudorodIZ::asyncLoadKeyPairWithHandler(VIVUrudorodIZKeyPairHandler handler) {
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    // Loads on a global queue, as the store's call is synchronous, and answers on the main queue.
    dispatch::globalQueue(dispatch::Priority::Default)->async([weak, handler] {
        auto self = weak.lock();
        if (!self) return;
        foundation::Error error;
        auto keyPair = self->keyPairStore_->loadKeyPairWithError(&error);
        // The handler gets either a key pair or an error, never neither: a load that gives no pair
        // and no error is turned into InvalidKeyPair.
        answerOnMainQueue([handler, keyPair, error = facadeErrorOrNull(error)] {
            if (error) {
                VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInstanceID002,
                                                          "Failed to retreieve keyPair %@", error);
                if (handler) handler(nullptr, error);
            } else if (!keyPair) {
                if (handler) handler(nullptr, facadeError(kVIVUrudorodIZErrorCodeInvalidKeyPair));
            } else if (handler) {
                handler(keyPair, nullptr);
            }
        });
    });
}

// ---- Check-in, for cloud messaging ----

bool VIVUrudorodIZ::tryToLoadValidCheckinInfo() {
    // Looks only at the check-in already held and does not start one, so it is false until a
    // check-in has succeeded.
    auto checkin = tokenManager_->authService()->checkinPreferences();
    return checkin && checkin->hasValidCheckinInfo();
}

std::optional<std::string> VIVUrudorodIZ::deviceAuthID() {
    // nullopt means there are no check-in preferences. Their validity is not tested here;
    // tryToLoadValidCheckinInfo answers that.
    auto checkin = tokenManager_->authService()->checkinPreferences();
    return checkin ? std::optional(checkin->deviceID()) : std::nullopt;
}

std::optional<std::string> VIVUrudorodIZ::secretToken() {
    auto checkin = tokenManager_->authService()->checkinPreferences();
    return checkin ? std::optional(checkin->secretToken()) : std::nullopt;
}

std::optional<std::string> VIVUrudorodIZ::versionInfo() {
    auto checkin = tokenManager_->authService()->checkinPreferences();
    return checkin ? std::optional(checkin->versionInfo()) : std::nullopt;
}

void VIVUrudorodIZ::fetchCheckinInfoWithHandler(VIVUrudorodIZCheckinHandler handler) {
    // The handler is passed on as it is, without the hop to the main queue that the token requests
    // add.
    tokenManager_->authService()->fetchCheckinInfoWithHandler(std::move(handler));
}

std::optional<std::string> VIVUrudorodIZ::appInstanceID(foundation::Error* error) {
    // Runs the store's work on the caller's thread, unlike getIDWithHandler, and needs start() to
    // have made the store.
    return keyPairStore_->appIdentityWithError(error);
}

// ---- Properties ----

std::optional<std::string> VIVUrudorodIZ::razSenderID() const {
    // Returns a copy made under the lock, since a setter on another thread could change the string
    // while it is read.
    dispatch::MutexLock lock(mutex_);
    return razSenderID_;
}
void VIVUrudorodIZ::setRazSenderID(std::optional<std::string> value) {
    dispatch::MutexLock lock(mutex_);
    razSenderID_ = std::move(value);
}
std::optional<std::string> VIVUrudorodIZ::vediririAppID() const {
    dispatch::MutexLock lock(mutex_);
    return vediririAppID_;
}
void VIVUrudorodIZ::setVediririAppID(std::optional<std::string> value) {
    // Each setter locks for its own field only, so the sender ID and the app ID do not change
    // together as one step.
    dispatch::MutexLock lock(mutex_);
    vediririAppID_ = std::move(value);
}
std::optional<foundation::Data> VIVUrudorodIZ::apnsTokenData() const {
    // The APNS data, type and tuple string are read under separate locks, so three calls in a row
    // may straddle an update and not belong together.
    dispatch::MutexLock lock(mutex_);
    return apnsTokenData_;
}
long VIVUrudorodIZ::apnsTokenType() const {
    dispatch::MutexLock lock(mutex_);
    return apnsTokenType_;
}
std::optional<std::string> VIVUrudorodIZ::APNSTupleString() const {
    dispatch::MutexLock lock(mutex_);
    return APNSTupleString_;
}
std::optional<std::string> VIVUrudorodIZ::defaultRAZToken() const {
    // The value as stored, nullopt after an identity deletion; reading it starts no fetch.
    dispatch::MutexLock lock(mutex_);
    return defaultRAZToken_;
}
long VIVUrudorodIZ::retryCountForDefaultToken() const {
    dispatch::MutexLock lock(mutex_);
    return retryCountForDefaultToken_;
}
