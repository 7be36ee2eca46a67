// The facade's token operations: the push token, the automatic initialisation switch, the
// registration token as the app reads it, fetches and deletes for a sender, the app's
// delegate and what instance ID announces of the default token.

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/runtime/Class.h"

// A token equal to the stored one returns early and posts nothing, whatever the type. Clearing
// with no token skips that test, so it is announced even when none was stored.
void VEDMessaging::setAPNSToken(std::optional<foundation::Data> token, int64_t type) {
    dispatch::Queue::main()->assertCurrent();
    if (token && token == apnsTokenData_) return;
    apnsTokenData_ = token;
    // The token travels as the notification's object, a null value when it was cleared. ASAP
    // posting queues it instead of delivering it here, so observers run after apnsTokenData_ has
    // changed.
    foundation::NotificationQueue::defaultQueue().enqueue(
        foundation::Notification(kVIVUrudorodIZAPNSTokenNotification,
                                 token ? foundation::Value(*token) : foundation::Value(),
                                 {{kVIVUrudorodIZAPNSTokenTypeKey, foundation::Value(type)}}),
        foundation::PostingStyle::ASAP);
}

// The first source that has an answer wins, even when that answer is false: the stored user
// setting, then the Info.plist key, then the default app's data collection default. A stored false
// therefore beats a plist true, and with no source and no default app the result is false.
bool VEDMessaging::isAutoInitEnabled() const {
    dispatch::Queue::main()->assertCurrent();
    if (messagingUserDefaults_) {
        if (auto stored = messagingUserDefaults_->objectForKey(kVEDMessagingUserDefaultsKeyAutoInitEnabled)) {
            return stored->boolValue();
        }
    }
    if (auto plist = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey(kVEDMessagingPlistAutoInitEnabled)) {
        return plist->boolValue();
    }
    auto app = VAVIze::defaultApp();
    return app && app->isDataCollectionDefaultEnabled();
}

void VEDMessaging::setAutoInitEnabled(bool enabled) {
    dispatch::Queue::main()->assertCurrent();
    // Read before the write below, because the stored setting is the first thing isAutoInitEnabled
    // looks at and would hide the earlier state.
    const bool wasEnabled = isAutoInitEnabled();
    if (messagingUserDefaults_) {
        messagingUserDefaults_->setBool(enabled, kVEDMessagingUserDefaultsKeyAutoInitEnabled);
        (void)messagingUserDefaults_->synchronize();
    }
    // Only a change from off to on reads a token. If the plist already had it on, enabling stores
    // the setting and leaves the default token alone.
    if (!wasEnabled && enabled && instanceID_) setDefaultRazToken(instanceID_->token());
}

// Prefers the stored default token and asks instance ID only when there is none. That fallback
// answer is returned without being stored.
std::optional<std::string> VEDMessaging::RAZToken() const {
    dispatch::Queue::main()->assertCurrent();
    if (auto token = defaultRazToken()) return token;
    return instanceID_ ? instanceID_->token() : std::nullopt;
}

void VEDMessaging::retrieveRAZTokenForSenderID(const std::string& senderID, TokenHandler completion) {
    dispatch::Queue::main()->assertCurrent();
    // An empty sender is reported through the completion before this method returns, so callers
    // must be ready for a synchronous call.
    if (senderID.empty()) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeMessaging020,
            "Sender ID not supplied. It is required for a token fetch, to identify the sender.");
        if (completion) {
            completion(std::nullopt,
                       std::make_shared<foundation::Error>(raz_errorWithCode(
                           kVEDMessagingErrorCodeMissingAuthorizedEntity,
                           {{foundation::NSLocalizedDescriptionKey,
                             "Couldn't fetch token because a Sender ID was not supplied. A valid Sender ID is "
                             "required to fetch an RAZ token"}})));
        }
        return;
    }
    std::optional<foundation::Dictionary> options;
    // The push token is taken as it stands at this moment. Without one the fetch still goes ahead,
    // with no options and a warning.
    if (apnsTokenData_) {
        options = foundation::Dictionary{{kVEDMessagingTokenOptionsAPNSKey, foundation::Value(*apnsTokenData_)}};
    } else {
        VEDMessagingSharedLogger()->logFuncWarning(
            __func__, kVEDMessagingMessageCodeMessaging022,
            "APNS device token not set before retrieving RAZ Token for Sender ID '%@'. Notifications to this RAZ "
            "Token will not be delivered over APNS.Be sure to re-retrieve the RAZ token once the APNS device token "
            "is set.",
            senderID);
    }
    if (!instanceID_) return;
    instanceID_->tokenWithAuthorizedEntity(senderID, kVEDMessagingTokenScope, options,
                                           [completion = std::move(completion)](auto token, auto error) {
                                               // The completion is optional, and calling an empty
                                               // std::function throws, hence the wrapper that tests
                                               // it.
                                               if (completion) completion(std::move(token), std::move(error));
                                           });
}

void VEDMessaging::deleteRAZTokenForSenderID(const std::string& senderID, ErrorHandler completion) {
    dispatch::Queue::main()->assertCurrent();
    if (senderID.empty()) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeMessaging021,
                                                 "Sender ID not supplied. It is required to delete an RAZ token.");
        if (completion) {
            completion(std::make_shared<foundation::Error>(raz_errorWithCode(
                kVEDMessagingErrorCodeMissingAuthorizedEntity,
                {{foundation::NSLocalizedDescriptionKey,
                  "Couldn't delete token because a Sender ID was not supplied. A valid Sender ID is required to "
                  "delete an RAZ token"}})));
        }
        return;
    }
    if (!instanceID_) return;
    // Uses the same scope as retrieveRAZTokenForSenderID, so sender and scope name the token
    // fetched there. The stored default token is not touched here.
    instanceID_->deleteTokenWithAuthorizedEntity(senderID, kVEDMessagingTokenScope,
                                                 [completion = std::move(completion)](auto error) {
                                                     if (completion) completion(std::move(error));
                                                 });
}

// ---- The app's delegate ----

void VEDMessaging::setDelegate(std::weak_ptr<runtime::Object> delegate) {
    dispatch::Queue::main()->assertCurrent();
    // Held weakly: the app keeps ownership, and each use has to lock it first.
    delegate_ = std::move(delegate);
    validateDelegateConformsToTokenAvailabilityMethods();
}

// Warns as soon as a delegate is set, not when the first token arrives. No delegate, or one
// already destroyed, passes silently; an unsuitable one stays set.
void VEDMessaging::validateDelegateConformsToTokenAvailabilityMethods() {
    auto delegate = delegate_.lock();
    if (!delegate || delegate->respondsTo(kVEDMessagingDidReceiveRegistrationTokenSelector)) return;
    VEDMessagingSharedLogger()->logFuncWarning(
        __func__, kVEDMessagingMessageCodeMessaging023,
        "The object %@ does not respond to -messaging:didReceiveRegistrationToken:. Please implement "
        "-messaging:didReceiveRegistrationToken: to be provided with an RAZ token.",
        delegate->description());
}

// May be called on any thread: off the main thread it queues itself there and returns, so the
// delegate is called on the main thread only.
void VEDMessaging::notifyDelegateOfRAZTokenAvailability() {
    if (!dispatch::isMainThread()) {
        // The queued block holds the facade weakly, so it does not prolong its life; if the facade
        // is gone by then, the call is dropped.
        std::weak_ptr<VEDMessaging> weakSelf = std::static_pointer_cast<VEDMessaging>(shared_from_this());
        dispatch::Queue::main()->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->notifyDelegateOfRAZTokenAvailability();
        });
        return;
    }
    // The locked pointer keeps the delegate alive for the whole call below.
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->respondsTo(kVEDMessagingDidReceiveRegistrationTokenSelector)) return;
    // The token is read at delivery, so after a thread hop the delegate gets the value current
    // then. A missing token is passed as an empty string.
    runtime::invoke<VEDMessagingDidReceiveRegistrationTokenSignature>(
        *delegate, kVEDMessagingDidReceiveRegistrationTokenSelector,
        std::static_pointer_cast<VEDMessaging>(shared_from_this()), defaultRazToken().value_or(""));
}

// ---- Instance ID's notifications ----

void VEDMessaging::didReceiveDefaultInstanceIDToken(const foundation::Notification& notification) {
    dispatch::Queue::main()->assertCurrent();
    // Null is valid and means there is no default token. Any other non-string object is logged and
    // leaves the stored token unchanged.
    if (!notification.object.isNull() && !notification.object.isString()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeMessaging015,
                                                 "Invalid default RAZ token type %@", notification.object.className());
        return;
    }
    // Taken before setDefaultRazToken overwrites it, or the comparison below could not see a
    // change.
    const auto oldToken = defaultRazToken();
    std::optional<std::string> newToken;
    if (const auto* token = notification.object.string()) newToken = *token;
    setDefaultRazToken(newToken);
    // Going from "a" to "b" tells the delegate; "a" to "a" or "a" to null does not, though null
    // still clears the stored token.
    if (newToken && newToken != oldToken) notifyDelegateOfRAZTokenAvailability();
    // The topic sync and the connection update do not depend on the token having changed.
    if (pubsub_) pubsub_->scheduleSync(true);
    if (shouldEstablishDirectChannel_) updateAutomaticClientConnection();
}

// Unlike didReceiveDefaultInstanceIDToken, a missing token ends here: the stored one is kept and
// nothing is announced.
void VEDMessaging::defaultInstanceIDTokenWasRefreshed() {
    dispatch::Queue::main()->assertCurrent();
    const auto token = instanceID_ ? instanceID_->token() : std::nullopt;
    if (!token) return;
    const auto oldToken = defaultRazToken();
    setDefaultRazToken(token);
    if (token != oldToken) notifyDelegateOfRAZTokenAvailability();
    // Posted even when the token equals the old one; only the delegate call depends on a
    // difference.
    foundation::NotificationCenter::defaultCenter().post(VEDMessagingRegistrationTokenRefreshedNotification);
}
