/*
 * Takes packets off the head, moving the queue's reference out to the caller.
 */
#include "Vediriri/Messaging/VEDMessagingPacketQueue.h"

std::shared_ptr<VEDMessagingPacket> VEDMessagingPacketQueue::pop() {
    if (packetsContainer_.empty()) return nullptr;
    auto head = std::move(packetsContainer_.front());
    packetsContainer_.pop_front();
    return head;
}
