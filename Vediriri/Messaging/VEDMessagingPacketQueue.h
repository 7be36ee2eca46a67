#pragma once
// The secure socket's queue of outgoing packets, head first, without a size limit. Used
// only on the socket's run-loop thread; no lock.

#include <cstdint>
#include <deque>
#include <memory>

#include "Vediriri/Messaging/VEDMessagingPacket.h"

class VEDMessagingPacketQueue {
public:
    bool isEmpty() const { return packetsContainer_.empty(); }
    uint64_t count() const { return packetsContainer_.size(); }

    // Appends at the tail.
    void push(std::shared_ptr<VEDMessagingPacket> packet) { packetsContainer_.push_back(std::move(packet)); }
    // Inserts at the head, so that it is popped next.
    void pushHeadForTesting(std::shared_ptr<VEDMessagingPacket> packet) {
        packetsContainer_.push_front(std::move(packet));
    }
    // The head packet, removed; null when the queue is empty.
    std::shared_ptr<VEDMessagingPacket> pop();

private:
    std::deque<std::shared_ptr<VEDMessagingPacket>> packetsContainer_;
};
