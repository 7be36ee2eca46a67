#pragma once
// One duplicate-suppression record: a downstream message that may arrive twice, by the
// platform push and over the persistent connection. The reliable message store answers
// it from its sync-message query; duplicate suppression reads and updates it. Both flags
// start false. A plain value, used by one thread at a time.

#include <cstdint>
#include <string>

class VEDMessagingPersistentSyncMessage {
public:
    VEDMessagingPersistentSyncMessage(std::string rmqID, int64_t expirationTime)
        : rmqID_(std::move(rmqID)), expirationTime_(expirationTime) {}

    bool apnsReceived() const { return apnsReceived_; }
    void setApnsReceived(bool received) { apnsReceived_ = received; }
    bool mcsReceived() const { return mcsReceived_; }
    void setMcsReceived(bool received) { mcsReceived_ = received; }
    const std::string& rmqID() const { return rmqID_; }
    // Whole seconds since 1970 after which the record may be purged.
    int64_t expirationTime() const { return expirationTime_; }

    // "VEDMessagingPersistentSyncMessage: (rmqID: <id>, apns: 0|1, mcs: 0|1, expiry: <date>"
    std::string description() const;
    std::string debugDescriptionForTesting() const { return description(); }

private:
    bool apnsReceived_ = false;
    bool mcsReceived_ = false;
    std::string rmqID_;
    int64_t expirationTime_;
};
