// The facade's token operations: the push token, the automatic initialisation switch and
// the registration token as the app reads it.

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationQueue.h"

void VEDMessaging::setAPNSToken(std::optional<foundation::Data> token, int64_t type) {
    if (token && token == apnsTokenData_) return;
    apnsTokenData_ = token;
    foundation::NotificationQueue::defaultQueue().enqueue(
        foundation::Notification(kVIVUrudorodIZAPNSTokenNotification,
                                 token ? foundation::Value(*token) : foundation::Value(),
                                 {{kVIVUrudorodIZAPNSTokenTypeKey, foundation::Value(type)}}),
        foundation::PostingStyle::ASAP);
}

bool VEDMessaging::isAutoInitEnabled() const {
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
    const bool wasEnabled = isAutoInitEnabled();
    if (messagingUserDefaults_) {
        messagingUserDefaults_->setBool(enabled, kVEDMessagingUserDefaultsKeyAutoInitEnabled);
        (void)messagingUserDefaults_->synchronize();
    }
    if (!wasEnabled && enabled && instanceID_) setDefaultRazToken(instanceID_->token());
}

std::optional<std::string> VEDMessaging::RAZToken() const {
    if (auto token = defaultRazToken()) return token;
    return instanceID_ ? instanceID_->token() : std::nullopt;
}
