// The default token (the sender ID's token for scope "*"), kept current, and the APNs
// token that cloud messaging announces.

#include <algorithm>

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZAPNSEnvironment.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/runtime/ClassRegistry.h"

using foundation::ErrorPtr;

namespace {

// Fetches the default token, keeps it as the current value and tells the app about it through
// notifications. Callers that ask while a fetch is out share it through defaultTokenFetchHandler_.
// defaultTokenWithRetry sends the request, and the answer goes to a success or a failure method,
// which either schedules another try on the main queue or ends the fetch through
// performDefaultTokenHandlerWithToken. A new APNs token makes the tokens it invalidates be fetched
// again, and one that arrives during a fetch makes that answer outdated. mutex_ guards the shared
// fields and is released before handlers run.
void enqueueDefaultTokenNotification(const char* name, foundation::Value object) {
    foundation::NotificationQueue::defaultQueue().enqueue(foundation::Notification(name, std::move(object)),
                                                          foundation::PostingStyle::ASAP);
}

// Looks the class up by name at run time, so this code works whether or not cloud messaging is
// part of the app.
bool messagingIsPresent() { return runtime::classNamed(kVIVUrudorodIZMessagingSDKClassString) != nullptr; }

}  // namespace

// ---- Reading and setting ----

std::optional<std::string> VIVUrudorodIZ::token() {
    // Does not wait for the network: without a cached token it starts or joins a fetch and answers
    // nullopt, and the result reaches the app by notification. A missing or empty sender ID stops
    // it before that, as there is nothing to request a token for.
    auto senderID = razSenderID();
    if (!senderID || senderID->empty()) return std::nullopt;
    if (auto cached = cachedTokenIfAvailable()) return cached;
    defaultTokenWithHandler(nullptr);
    return std::nullopt;
}

std::optional<std::string> VIVUrudorodIZ::cachedTokenIfAvailable() {
    auto tokenInfo =
        tokenManager_->cachedTokenInfoWithAuthorizedEntity(razSenderID().value_or(""), kVIVUrudorodIZDefaultTokenScope);
    return tokenInfo ? std::optional(tokenInfo->token()) : std::nullopt;
}

void VIVUrudorodIZ::setDefaultRAZToken(std::optional<std::string> token) {
    {
        dispatch::MutexLock lock(mutex_);
        // Two equal tokens are the only quiet case. Setting nullopt is announced with an empty
        // value, even when no token was held before.
        if (token && defaultRAZToken_ && *token == *defaultRAZToken_) return;
        defaultRAZToken_ = token;
    }
    enqueueDefaultTokenNotification(kVIVUrudorodIZDefaultVURTokenNotification,
                                    token ? foundation::Value(*token) : foundation::Value());
}

// ---- Fetching ----

void VIVUrudorodIZ::defaultTokenWithHandler(VIVUrudorodIZTokenHandler handler) {
    defaultTokenWithRetry(false, std::move(handler));
}

void VIVUrudorodIZ::defaultTokenWithRetry(bool isRetry, VIVUrudorodIZTokenHandler handler) {
    bool newRequestNeeded = false;
    std::optional<foundation::Data> apnsToken;
    long apnsType = 0;
    {
        // One decision under one lock: two callers never both start a fetch, and a handler
        // is never added to a fetch that has just given its answer.
        dispatch::MutexLock lock(mutex_);
        // A first call finds no handler object, so it creates one and sends a request. A second
        // call during that fetch only adds its handler. A retry finds the object still there, with
        // the original callers waiting in it, yet has to send a request, which is why isRetry
        // alone is enough.
        newRequestNeeded = isRetry || !defaultTokenFetchHandler_;
        if (!defaultTokenFetchHandler_)
            defaultTokenFetchHandler_ = std::make_shared<VIVUrudorodIZDefaultTokenCombinedHandler>();
        defaultTokenFetchHandler_->addHandler(std::move(handler));
        // Copied together under the lock, so that the token and its type belong to the same
        // announcement.
        apnsToken = apnsTokenData_;
        apnsType = apnsTokenType_;
    }
    if (!newRequestNeeded) return;

    const bool messagingExisted = messagingIsPresent();
    foundation::Dictionary options;
    // Without messaging, or before an APNs token has arrived, the request carries no APNs options,
    // and the success method then works with an empty requested tuple.
    if (messagingExisted && apnsToken) {
        options[kVIVUrudorodIZTokenOptionsAPNSKey] = *apnsToken;
        options[kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey] = isSandboxForTokenType(apnsType);
    }
    // The pending request does not keep the instance alive. If it is gone when the answer comes,
    // the answer is dropped.
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    tokenWithAuthorizedEntity(razSenderID().value_or(""), kVIVUrudorodIZDefaultTokenScope, options,
                              [weak, options, messagingExisted](std::optional<std::string> token, ErrorPtr error) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  if (error) {
                                      self->defaultTokenFetchDidFail(error);
                                  } else {
                                      self->defaultTokenFetchDidSucceed(token, options, messagingExisted);
                                  }
                              });
}

void VIVUrudorodIZ::defaultTokenFetchDidSucceed(const std::optional<std::string>& token,
                                                const foundation::Dictionary& options, bool messagingExisted) {
    // Rebuilt from the options that were sent, not from the current fields, so it shows which APNs
    // token the answer belongs to. It stays empty for a request without one; if an APNs token
    // arrived in the meantime, empty differs from the stored tuple and the default token is
    // fetched again.
    std::optional<std::string> requestedTuple;
    if (auto apns = options.find(kVIVUrudorodIZTokenOptionsAPNSKey); apns != options.end() && apns->second.isData()) {
        auto sandbox = options.find(kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey);
        requestedTuple = VIVUrudorodIZAPNSTupleStringForTokenAndServerType(
            *apns->second.data(), sandbox != options.end() && sandbox->second.boolValue());
    }
    auto logger = VIVUrudorodIZSharedLogger();
    if (requestedTuple != APNSTupleString() && messagingExisted) {
        // The APNs token changed while the request was out: the token is for the old one.
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInstanceID016,
                             "Received APNS token while fetching default token. Refetching default token.");
        // The waiting handlers are not called and nothing is announced yet; they stay in the
        // shared object until the new request is answered. A delay of 0 still goes through the
        // main queue.
        retryGetDefaultTokenAfter(0);
        return;
    }
    logger->logFuncInfo(__func__, kVIVUrudorodIZMessageCodeInstanceID010, "Successfully fetched default token.");
    logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInstanceID008, "Got default token %@",
                         kVIVUrudorodIZRedacted);

    // Has to be read before the new token is set, or the comparison below would find no change.
    // Going from no token to "b", or from "a" to "b", posts the refresh notification; "a" to "a"
    // does not.
    auto previous = defaultRAZToken();
    setDefaultRAZToken(token);
    auto current = defaultRAZToken();
    if (current && !current->empty() && current != previous) {
        enqueueDefaultTokenNotification(kVIVUrudorodIZTokenRefreshNotification, foundation::Value(*current));
    }
    performDefaultTokenHandlerWithToken(token, nullptr);
}

void VIVUrudorodIZ::defaultTokenFetchDidFail(const ErrorPtr& error) {
    auto logger = VIVUrudorodIZSharedLogger();
    logger->logFuncError(__func__, kVIVUrudorodIZMessageCodeInstanceID009, "Failed to fetch default token %@", error);
    // Posted for each failed attempt, including those that are retried, while the waiting handlers
    // hear only of the one that ends the fetch. The error is dereferenced here, so it must not be
    // null.
    enqueueDefaultTokenNotification(kVIVUrudorodIZDefaultVURTokenFailNotification,
                                    foundation::Value::object(std::make_shared<foundation::Error>(*error)));
    long count = 0;
    {
        dispatch::MutexLock lock(mutex_);
        // The count stops at the maximum. If that were 5, then counting from 0, failures 1 to 4
        // would schedule a retry and the fifth would end the fetch with its error.
        retryCountForDefaultToken_ = std::min(retryCountForDefaultToken_ + 1, maxRetryCountForDefaultToken());
        count = retryCountForDefaultToken_;
    }
    if (count < maxRetryCountForDefaultToken()) {
        retryGetDefaultTokenAfter(double(retryIntervalToFetchDefaultToken()));
        return;
    }
    logger->logFuncError(__func__, kVIVUrudorodIZMessageCodeInstanceID007,
                         "Failed to retrieve the default RAZ token after %ld retries", count);
    performDefaultTokenHandlerWithToken(std::nullopt, error);
}

void VIVUrudorodIZ::performDefaultTokenHandlerWithToken(const std::optional<std::string>& token,
                                                        const ErrorPtr& error) {
    dispatch::Queue::main()->assertCurrent();
    // The fetch ends before its handlers run, so a handler that asks again starts a new one.
    std::shared_ptr<VIVUrudorodIZDefaultTokenCombinedHandler> waiting;
    {
        dispatch::MutexLock lock(mutex_);
        waiting = std::exchange(defaultTokenFetchHandler_, nullptr);
    }
    // Called with mutex_ released, because a handler may ask for the token again and that takes
    // the same lock.
    if (waiting) waiting->combinedHandler()(token, error);
}

long VIVUrudorodIZ::retryIntervalToFetchDefaultToken() {
    const long count = retryCountForDefaultToken();
    if (count >= maxRetryCountForDefaultToken()) return maxRetryIntervalForDefaultTokenInSeconds();
    // A power of two plus a linear part, in seconds. If the minimum interval were 10, a count of 1
    // would give 2 + 10 = 12 and a count of 3 would give 8 + 30 = 38, unless the cap is lower. The
    // check above keeps counts at or past the maximum away from the shift.
    const long interval = (1L << count) + minIntervalForDefaultTokenRetry() * count;
    return std::min(interval, maxRetryIntervalForDefaultTokenInSeconds());
}

void VIVUrudorodIZ::retryGetDefaultTokenAfter(double seconds) {
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    dispatch::Queue::main()->after(seconds, [weak] {
        // No handler is passed, since the callers already wait in the shared object, and
        // addHandler ignores an empty one.
        if (auto self = weak.lock()) self->defaultTokenWithRetry(true, nullptr);
    });
}

// ---- End of configuration ----

void VIVUrudorodIZ::didCompleteConfigure() {
    if (cachedTokenIfAvailable()) {
        // With a token in the cache, a fetch is started here only when the refresh policy asks for
        // it.
        if (tokenManager_->checkForTokenRefreshPolicy()) defaultTokenWithHandler(nullptr);
        setDefaultRAZToken(token());
    } else if (isRAZAutoInitEnabled()) {
        defaultTokenWithHandler(nullptr);
        // token() also starts a fetch when nothing is cached; called while the one above is still
        // out, it only joins it.
        setDefaultRAZToken(token());
    }
    if (isRAZAutoInitEnabled()) tokenManager_->authService()->scheduleCheckin(true);
}

// The answer depends on how much of messaging can be found: no class gives false, a class without
// the expected selector, instance or setting gives true, and only a full match gives messaging's
// own setting.
bool VIVUrudorodIZ::isRAZAutoInitEnabled() {
    auto messagingClass = runtime::classNamed(kVIVUrudorodIZMessagingSDKClassString);
    if (!messagingClass) return false;
    if (!messagingClass->respondsTo(kVIVUrudorodIZMessagingSelector)) return true;
    runtime::Id messaging = messagingClass->invoke<runtime::Id()>(kVIVUrudorodIZMessagingSelector);
    if (!messaging || !messaging->respondsTo(kVIVUrudorodIZMessagingIsAutoInitEnabledSelector)) return true;
    return runtime::invoke<bool()>(*messaging, kVIVUrudorodIZMessagingIsAutoInitEnabledSelector);
}

// ---- APNs ----

void VIVUrudorodIZ::notifyAPNSTokenIsSet(const foundation::Notification& notification) {
    dispatch::Queue::main()->assertCurrent();
    auto logger = VIVUrudorodIZSharedLogger();
    if (!notification.object.isData()) {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInternal002, "Invalid APNS token type %@",
                             notification.object.className());
        return;
    }
    const foundation::Data& deviceToken = *notification.object.data();
    const foundation::Value* typeValue = notification.userInfo.count(kVIVUrudorodIZAPNSTokenTypeKey)
                                             ? &notification.userInfo.at(kVIVUrudorodIZAPNSTokenTypeKey)
                                             : nullptr;
    // A notification without a type counts as type 0, which isSandboxForTokenType settles by
    // asking isSandboxApp.
    const long type = typeValue ? long(typeValue->longLongValue()) : 0;
    // Stops a repeated announcement before it can invalidate tokens and set off new fetches.
    if (apnsTokenData() == deviceToken) {
        logger->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeInstanceID011,
                             "Trying to reset APNS token to the same value. Will return");
        return;
    }
    const bool isSandbox = isSandboxForTokenType(type);
    {
        // Stored before any token is fetched again: a default token fetch started below reads
        // these fields for its options, and one already out is compared with the new tuple when it
        // succeeds. One lock covers all three, so a reader holding it sees a matching set.
        dispatch::MutexLock lock(mutex_);
        apnsTokenType_ = type;
        apnsTokenData_ = deviceToken;
        APNSTupleString_ = VIVUrudorodIZAPNSTupleStringForTokenAndServerType(deviceToken, isSandbox);
    }

    auto invalidated = tokenManager_->updateTokensToAPNSDeviceToken(deviceToken, isSandbox);
    // With no token invalidated there is nothing to fetch, so the key pair is not loaded either.
    if (invalidated.empty()) return;
    std::weak_ptr<VIVUrudorodIZ> weak = weakSelf();
    asyncLoadKeyPairWithHandler(
        [weak, invalidated, isSandbox](std::shared_ptr<VIVUrudorodIZKeyPair> keyPair, ErrorPtr error) {
            auto self = weak.lock();
            if (!self || error || !keyPair) return;
            foundation::Dictionary options{
                {kVIVUrudorodIZTokenOptionsAPNSKey, self->apnsTokenData().value_or(foundation::Data())},
                {kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey, isSandbox}};
            if (auto appID = self->vediririAppID()) options[kVIVUrudorodIZTokenOptionsVediririAppIDKey] = *appID;
            for (const auto& tokenInfo : invalidated) {
                // The default token takes the shared route, with its retries and notifications.
                // The other tokens are fetched directly through the manager, and the empty handler
                // drops their results here.
                if (tokenInfo->token() == self->defaultRAZToken()) {
                    self->defaultTokenWithHandler(nullptr);
                } else {
                    self->tokenManager_->fetchNewTokenWithAuthorizedEntity(tokenInfo->authorizedEntity(),
                                                                           tokenInfo->scope(), keyPair, options,
                                                                           [](std::optional<std::string>, ErrorPtr) {});
                }
            }
        });
}

// Type 1 is sandbox, type 0 leaves the choice to the app's own environment, and another value,
// such as 2, gives false.
bool VIVUrudorodIZ::isSandboxForTokenType(long type) {
    if (type == 1) return true;
    if (type == 0) return isSandboxApp();
    return false;
}

bool VIVUrudorodIZ::isSandboxApp() { return VIVUrudorodIZIsSandboxApp(); }
