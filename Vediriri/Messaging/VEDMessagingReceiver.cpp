/*
 * Turns the data message manager's callbacks into a delegate call for incoming messages and into
 * queued notifications for send results and deletions. An incoming message that has no identifier
 * gets a local one, is wrapped in a new object and goes to the weakly held delegate. The callbacks
 * assert the main thread; the ID counter may be used from other threads and so has its own lock.
 */
#include "Vediriri/Messaging/VEDMessagingReceiver.h"

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationQueue.h"

namespace {

// The process's local message IDs; the lock is the receiver class's.
struct LocalMessageIDs {
    dispatch::Mutex mutex;
    int32_t last GUARDED_BY(mutex) = 0;
};

LocalMessageIDs& localMessageIDs() {
    // Created on first use, which the language makes thread-safe, and never destroyed, so IDs can
    // still be taken while the process exits.
    static foundation::NeverDestroyed<LocalMessageIDs> ids;
    return *ids;
}

void enqueueForApp(const char* name, foundation::Dictionary userInfo = {}) {
    foundation::NotificationQueue::defaultQueue().enqueue(foundation::Notification(name, {}, std::move(userInfo)),
                                                          foundation::PostingStyle::ASAP);
}

}  // namespace

namespace vediriri_messaging::detail {

void restartLocalMessageIDs() {
    auto& ids = localMessageIDs();
    dispatch::MutexLock lock(ids.mutex);
    ids.last = 0;
}

}  // namespace vediriri_messaging::detail

// The number is raised first and then used, so the first ID is "vur-1". After 2147483647 the
// unsigned sum is 2147483648, which converts to -2147483648 and gives "vur--2147483648".
std::string VEDMessagingReceiver::nextMessageID() {
    auto& ids = localMessageIDs();
    dispatch::MutexLock lock(ids.mutex);
    // Wraps as the platform's 32-bit counter does, without the undefined overflow.
    ids.last = int32_t(uint32_t(ids.last) + 1);
    return "vur-" + std::to_string(ids.last);
}

void VEDMessagingReceiver::didReceiveMessage(const foundation::Dictionary& message,
                                             const std::optional<std::string>& identifier) {
    // An empty identifier is treated like a missing one. The counter moves only when a local ID is
    // needed.
    handleDirectChannelMessage(message, identifier && !identifier->empty() ? *identifier : nextMessageID());
}

void VEDMessagingReceiver::handleDirectChannelMessage(const foundation::Dictionary& message,
                                                      const std::string& identifier) {
    dispatch::Queue::main()->assertCurrent();
    auto remoteMessage = std::make_shared<VEDMessagingRemoteMessage>();
    remoteMessage->setAppData(message);
    remoteMessage->setMessageID(identifier);
    // The lock keeps the delegate alive during the call; if it is already gone, the message is
    // dropped.
    if (auto delegate = delegate_.lock()) delegate->receiverReceivedRemoteMessage(*this, std::move(remoteMessage));
}

void VEDMessagingReceiver::willSendDataMessageWithID(const std::string& messageID, foundation::ErrorPtr error) {
    dispatch::Queue::main()->assertCurrent();
    if (error) {
        // The notification carries its own copy of the error, separate from the object the caller
        // passed in.
        enqueueForApp(VEDMessagingSendErrorNotification,
                      {{kVEDMessagingSendNotificationMessageIDKey, messageID},
                       {kVEDMessagingSendNotificationErrorKey,
                        foundation::Value::object(std::make_shared<foundation::Error>(*error))}});
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeReceiver000,
                                                 "Fail to send upstream message: %@ error: %@", messageID, *error);
        // Without this return a failed send would also be logged as about to be sent.
        return;
    }
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeReceiver001,
                                             "Will send upstream message: %@", messageID);
}

void VEDMessagingReceiver::didSendDataMessageWithID(const std::string& messageID) {
    dispatch::Queue::main()->assertCurrent();
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeReceiver002,
                                             "Did send upstream message: %@", messageID);
    enqueueForApp(VEDMessagingSendSuccessNotification, {{kVEDMessagingSendNotificationMessageIDKey, messageID}});
}

void VEDMessagingReceiver::didDeleteMessagesOnServer() {
    dispatch::Queue::main()->assertCurrent();
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeReceiver003,
                                             "Will send deleted messages notification");
    enqueueForApp(VEDMessagingMessagesDeletedNotification);
}
