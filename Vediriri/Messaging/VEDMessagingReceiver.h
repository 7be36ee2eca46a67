#pragma once
// VEDMessagingReceiver: where the data message manager's results turn into what the app
// sees.
//
// - A direct-channel message (didReceiveMessage, already without its "vur." keys) becomes
//   a VEDMessagingRemoteMessage with a copy of the message as appData and the identifier
//   as messageID (nextMessageID() when the identifier is missing or empty), handed to the
//   receiver's delegate (the facade).
// - Upstream results are queued for the app on the calling thread's default notification
//   queue (as soon as possible, never coalesced, object none):
//   VEDMessagingSendErrorNotification {"messageID", "error": the error} then log 10000
//   (debug) for a failed send (a send accepted without error only logs 10001);
//   log 10002 then VEDMessagingSendSuccessNotification {"messageID"} once sent; log 10003
//   then VEDMessagingMessagesDeletedNotification when the service deleted messages.
//
// nextMessageID(): "vur-N", N counting from 1 in the process; any thread (a class lock).
// Everything else runs on the main thread, as its caller. The delegate is held weakly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "platform/foundation/Value.h"

inline constexpr const char VEDMessagingSendSuccessNotification[] = "com.vediriri.messaging.notif.send-success";
inline constexpr const char VEDMessagingSendErrorNotification[] = "com.vediriri.messaging.notif.send-error";
inline constexpr const char VEDMessagingMessagesDeletedNotification[] = "com.vediriri.messaging.notif.messages-deleted";
// User-info keys of the send notifications; the error is an object reference to a foundation::Error.
inline constexpr const char kVEDMessagingSendNotificationMessageIDKey[] = "messageID";
inline constexpr const char kVEDMessagingSendNotificationErrorKey[] = "error";

// What the app's delegate receives for a direct-channel message.
class VEDMessagingRemoteMessage {
public:
    const std::string& messageID() const { return messageID_; }
    void setMessageID(std::string messageID) { messageID_ = std::move(messageID); }
    // The message's own pairs (no "vur." keys); empty for a new remote message.
    const foundation::Dictionary& appData() const { return appData_; }
    void setAppData(foundation::Dictionary appData) { appData_ = std::move(appData); }

private:
    std::string messageID_;
    foundation::Dictionary appData_;
};

class VEDMessagingReceiver;

// The facade, as the receiver's delegate.
class VEDMessagingReceiverDelegate {
public:
    virtual ~VEDMessagingReceiverDelegate() = default;
    // receiver:receivedRemoteMessage:
    virtual void receiverReceivedRemoteMessage(VEDMessagingReceiver& receiver,
                                               std::shared_ptr<VEDMessagingRemoteMessage> message) = 0;
};

class VEDMessagingReceiver : public VEDMessagingDataMessageManagerDelegate {
public:
    void didReceiveMessage(const foundation::Dictionary& message,
                           const std::optional<std::string>& identifier) override;
    void willSendDataMessageWithID(const std::string& messageID, foundation::ErrorPtr error) override;
    void didSendDataMessageWithID(const std::string& messageID) override;
    void didDeleteMessagesOnServer() override;
    void handleDirectChannelMessage(const foundation::Dictionary& message, const std::string& identifier);

    static std::string nextMessageID();

    std::shared_ptr<VEDMessagingReceiverDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VEDMessagingReceiverDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<VEDMessagingReceiverDelegate> delegate_;  // main thread
};

namespace vediriri_messaging::detail {
// The receiver's part of the test-only reset: local message IDs count from 1 again.
void restartLocalMessageIDs();
}  // namespace vediriri_messaging::detail
