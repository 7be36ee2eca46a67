/*
 * Builds a packet's description from its tag and payload size, adding the persistent ID only when
 * one is set.
 */
#include "Vediriri/Messaging/VEDMessagingPacket.h"

#include "platform/foundation/Format.h"

std::string VEDMessagingPacket::description() const {
    if (!rmqId_.empty()) {
        return foundation::format("<Packet: Tag - %d, Length - %lu>, RmqId - %@", tag_, data_.size(), rmqId_);
    }
    return foundation::format("<Packet: Tag - %d, Length - %lu>", tag_, data_.size());
}
