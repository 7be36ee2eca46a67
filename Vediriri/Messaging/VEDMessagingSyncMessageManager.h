#pragma once
// VEDMessagingSyncMessageManager: decides whether a downstream message that may come twice
// (as a platform push and over the persistent connection) was seen already, keeping one
// record per message ID in the reliable store.
//
// An arrival (didReceiveAPNSSyncMessage / didReceiveMCSSyncMessage) answers true when a
// record for its "vur.message_id" exists, whatever the store answers to the update: the
// arriving channel's flag is set once (16005/16006 when that fails) and the record is
// deleted once both flags are set (16008, or 16007 on failure). Without a record it
// answers false and stores one with the arriving channel's flag, unless less than one
// whole MiB is free (then nothing is stored); a failed save logs 16003. A message without
// an ID logs 16002 and answers false. The record expires "vur.ttl" seconds (a number or a
// numeric text, read as a 64-bit integer) after the current second, 2,419,200 without the
// key; the sum saturates at the 64-bit limits.
//
// Threads: main thread only, as its manager.

#include <cstdint>
#include <memory>

#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "platform/foundation/Value.h"

inline constexpr const char kVEDMessagingMessageIDKey[] = "vur.message_id";
inline constexpr const char kVEDMessagingMessageSyncMessageTTLKey[] = "vur.ttl";
inline constexpr int64_t kVEDMessagingSyncMessageDefaultTTL = 2419200;  // 28 days

class VEDMessagingSyncMessageManager {
public:
    explicit VEDMessagingSyncMessageManager(std::shared_ptr<VEDMessagingRmqManager> rmqManager);

    // Deletes expired and finished records (16001 with the count when any went, 16000 on error).
    void removeExpiredSyncMessages();
    bool didReceiveAPNSSyncMessage(const foundation::Dictionary& message) {
        return didReceiveSyncMessage(message, true, false);
    }
    bool didReceiveMCSSyncMessage(const foundation::Dictionary& message) {
        return didReceiveSyncMessage(message, false, true);
    }
    bool didReceiveSyncMessage(const foundation::Dictionary& message, bool viaAPNS, bool viaMCS);

    static int64_t expirationTimeForSyncMessage(const foundation::Dictionary& message);

    const std::shared_ptr<VEDMessagingRmqManager>& rmqManager() const { return rmqManager_; }

private:
    std::shared_ptr<VEDMessagingRmqManager> rmqManager_;
};
