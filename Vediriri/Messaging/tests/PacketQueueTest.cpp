/*
 * Checks the order in which a packet queue gives back its packets and how a packet describes
 * itself. Packets pushed normally come out in the order they went in, and one pushed at the head
 * comes out before them.
 */
#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingPacketQueue.h"

namespace vedtest::messaging {
namespace {

TEST(PacketQueueTest, PopsTheHeadFirstAndAPushedHeadBeforeEverything) {
    VEDMessagingPacketQueue queue;
    // Popping an empty queue gives null, which is also what ends the loop below.
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_TRUE(queue.isEmpty());
    auto p = VEDMessagingPacket::packetWithTag(8, "1", {1});
    auto q = VEDMessagingPacket::packetWithTag(8, "2", {2});
    auto r = VEDMessagingPacket::packetWithTag(0, "", {});
    queue.push(p);
    queue.push(q);
    queue.pushHeadForTesting(r);
    std::vector<std::pair<uint64_t, bool>> sizes;
    std::vector<std::shared_ptr<VEDMessagingPacket>> popped;
    while (auto packet = queue.pop()) {
        popped.push_back(packet);
        sizes.emplace_back(queue.count(), queue.isEmpty());
    }
    // Shared pointers compare by identity, so these must be the very packets that were pushed.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<VEDMessagingPacket>>{r, p, q}));
    // Taken after each pop: three packets leave 2, 1 and then 0, and only the last is empty.
    EXPECT_EQ(sizes, (std::vector<std::pair<uint64_t, bool>>{{2, false}, {1, false}, {0, true}}));
}

TEST(PacketQueueTest, PacketsDescribeThemselvesWithTheirIdOnlyWhenTheyHaveOne) {
    // The parentheses make twelve bytes; braces would make a single byte of value 12.
    EXPECT_EQ(VEDMessagingPacket(8, "5", foundation::Data(12)).description(),
              "<Packet: Tag - 8, Length - 12>, RmqId - 5");
    EXPECT_EQ(VEDMessagingPacket(8, "", foundation::Data(12)).description(), "<Packet: Tag - 8, Length - 12>");
    std::string id = "persistent";
    VEDMessagingPacket packet(8, id, {});
    // Changing the sender's string afterwards must not reach the packet, which has to hold its own
    // copy.
    id.assign("changed by the sender");
    EXPECT_EQ(packet.rmqId(), "persistent");
}

}  // namespace
}  // namespace vedtest::messaging
