/*
 * Recognises sync messages that reach the app twice, once via APNS and once via MCS.
 * didReceiveSyncMessage looks the message up by its ID in the store behind rmqManager_: a first
 * arrival is saved with its path and an expiration time, a later one is marked on the stored
 * record, and the record is deleted once both paths are marked. removeExpiredSyncMessages clears
 * out old records separately. Both of these methods must run on the main queue.
 */
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Text.h"

namespace {

// Adds without wrapping around. Overflow needs two operands of the same sign, so the sign of b
// alone tells which limit was passed: INT64_MAX - 5 plus 10 gives INT64_MAX.
int64_t saturatingSum(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

}  // namespace

VEDMessagingSyncMessageManager::VEDMessagingSyncMessageManager(std::shared_ptr<VEDMessagingRmqManager> rmqManager)
    : rmqManager_(std::move(rmqManager)) {
    // The other methods use rmqManager_ without testing it, so a null one is refused here.
    if (!rmqManager_) {
        throw foundation::Exception(foundation::NSInternalInconsistencyException, "Invalid initializer.");
    }
}

// Returns an absolute time in seconds: a TTL of 60 at time 1000 gives 1060. The default applies
// only when the key is absent, and since the TTL comes from the message, the sum has to cope with
// extreme values.
int64_t VEDMessagingSyncMessageManager::expirationTimeForSyncMessage(const foundation::Dictionary& message) {
    int64_t ttl = kVEDMessagingSyncMessageDefaultTTL;
    if (auto found = message.find(kVEDMessagingMessageSyncMessageTTLKey); found != message.end()) {
        ttl = VEDMessagingIntegerValue(found->second);
    }
    return saturatingSum(VEDMessagingCurrentTimestampInSeconds(), ttl);
}

void VEDMessagingSyncMessageManager::removeExpiredSyncMessages() {
    dispatch::Queue::main()->assertCurrent();
    foundation::Error error;
    int deleted = rmqManager_->deleteExpiredOrFinishedSyncMessages(&error);
    if (error) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeSyncMessageManager000,
                                                 "Error while deleting expired sync messages %@", error);
    } else if (deleted > 0) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSyncMessageManager001,
                                                 "Successfully deleted %d sync messages from store", deleted);
    }
}

// True means the ID was already stored, so this is a repeat. False covers a first arrival, but
// also a message without a usable ID and one that could not be saved.
bool VEDMessagingSyncMessageManager::didReceiveSyncMessage(const foundation::Dictionary& message, bool viaAPNS,
                                                           bool viaMCS) {
    dispatch::Queue::main()->assertCurrent();
    auto logger = VEDMessagingSharedLogger();
    std::string rmqID;
    // An ID of another type than string counts as missing and is rejected below along with an
    // empty one.
    if (auto found = message.find(kVEDMessagingMessageIDKey); found != message.end() && found->second.isString()) {
        rmqID = *found->second.string();
    }
    if (rmqID.empty()) {
        logger->logFuncError(__func__, kVEDMessagingMessageCodeSyncMessageManager002,
                             "Invalid nil rmqID for sync message.");
        return false;
    }
    auto record = rmqManager_->querySyncMessageWithRmqID(rmqID);
    if (record) {
        foundation::Error error;
        if (viaAPNS && !record->apnsReceived()) {
            // The flag is set on the record in memory as well as in the store, so the test for
            // both paths below sees this arrival even if the store update fails.
            record->setApnsReceived(true);
            if (!rmqManager_->updateSyncMessageViaAPNSWithRmqID(rmqID, &error)) {
                logger->logFuncError(__func__, kVEDMessagingMessageCodeSyncMessageManager005,
                                     "Failed to update APNS state for sync message %@", rmqID);
            }
        } else if (viaMCS && !record->mcsReceived()) {
            record->setMcsReceived(true);
            if (!rmqManager_->updateSyncMessageViaMCSWithRmqID(rmqID, &error)) {
                logger->logFuncError(__func__, kVEDMessagingMessageCodeSyncMessageManager006,
                                     "Failed to update MCS state for sync message %@", rmqID);
            }
        }
        // A message saved via APNS gets here when its MCS copy arrives, or the other way round. A
        // repeat over the same path leaves one flag unset and the record in place.
        if (record->apnsReceived() && record->mcsReceived()) {
            if (rmqManager_->deleteSyncMessageWithRmqID(rmqID)) {
                logger->logFuncInfo(__func__, kVEDMessagingMessageCodeSyncMessageManager008,
                                    "Successfully deleted sync message from cache %@", rmqID);
            } else {
                logger->logFuncError(__func__, kVEDMessagingMessageCodeSyncMessageManager007,
                                     "Failed to delete sync message %@", rmqID);
            }
        }
        return true;
    }
    // With less than 1 MB free nothing is written, so the next copy of this message will also
    // count as a first arrival.
    if (VEDMessagingGetFreeDiskSpaceInMB() < 1) return false;
    foundation::Error error;
    if (rmqManager_->saveSyncMessageWithRmqID(rmqID, expirationTimeForSyncMessage(message), viaAPNS, viaMCS, &error)) {
        logger->logFuncInfo(__func__, kVEDMessagingMessageCodeSyncMessageManager004, "Added sync message to cache: %@",
                            rmqID);
    } else {
        logger->logFuncError(__func__, kVEDMessagingMessageCodeSyncMessageManager003,
                             "Failed to save sync message with rmqID %@", rmqID);
    }
    return false;
}
