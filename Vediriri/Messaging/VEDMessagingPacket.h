#pragma once
// One outgoing message waiting for the secure socket to frame and write it: its frame
// tag, its serialised bytes and its persistent ID (empty for messages without one). A
// packet owns copies of all three, so they stay valid for as long as it waits. Packets are
// made only with all three values (there is no empty packet) and never change.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

class VEDMessagingPacket {
public:
    VEDMessagingPacket(int8_t tag, std::string rmqId, foundation::Data data)
        : data_(std::move(data)), tag_(tag), rmqId_(std::move(rmqId)) {}

    static std::shared_ptr<VEDMessagingPacket> packetWithTag(int8_t tag, std::string rmqId, foundation::Data data) {
        return std::make_shared<VEDMessagingPacket>(tag, std::move(rmqId), std::move(data));
    }

    const foundation::Data& data() const { return data_; }
    int8_t tag() const { return tag_; }
    const std::string& rmqId() const { return rmqId_; }

    // "<Packet: Tag - 8, Length - 12>, RmqId - 5"; without ", RmqId - ..." when the packet
    // has no persistent ID.
    std::string description() const;

private:
    const foundation::Data data_;
    const int8_t tag_;
    const std::string rmqId_;
};
