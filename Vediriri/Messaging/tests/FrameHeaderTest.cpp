// The hand-written frame header reader.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingCodedInputStream.h"

namespace vedtest::messaging {
namespace {

// Checks the header reader at two levels: ReadRawVarInt32 decoding a length from a BufferState,
// and VEDMessagingCodedInputStream taking tag, length and body in turn. At both, a read that
// cannot be completed fails and leaves the position where it was.
TEST(FrameHeaderTest, LengthVarintsOfUpToTenBytesKeepTheirLow32Bits) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool complete;
        int32_t value;
        uint64_t consumed;
    };
    // Seven bits a byte, lowest first: 0xac 0x02 is 44 + (2 << 7) = 300, and a fifth byte of 0x08
    // sets bit 31.
    const Case cases[] = {
        {{0x00}, true, 0, 1},
        {{0x7f}, true, 127, 1},
        {{0xac, 0x02}, true, 300, 2},
        {{0x80, 0x80, 0x80, 0x80, 0x08}, true, INT32_MIN, 5},
        {{0xff, 0xff, 0xff, 0xff, 0x7f}, true, -1, 5},  // bits above 31 are dropped
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, true, 1, 10},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, 0},  // ten continuing
        {{0x80, 0x80}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        BufferState state{c.bytes.data(), c.bytes.size(), 0};
        int32_t value = 0;
        ASSERT_EQ(ReadRawVarInt32(state, &value), c.complete);
        EXPECT_EQ(state.bufferPos, c.consumed);
        if (c.complete) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(FrameHeaderTest, ReadsTagLengthAndBodyWithoutPassingTheEnd) {
    const std::vector<uint8_t> bytes{8, 3, 'a', 'b', 'c', 'd'};
    // The reader is given five of the six bytes, so 'd' lies past its end.
    VEDMessagingCodedInputStream reader(bytes.data(), 5);
    int8_t tag;
    int32_t length;
    ASSERT_TRUE(reader.readTag(&tag));
    ASSERT_TRUE(reader.readLength(&length));
    EXPECT_EQ(reader.readDataWithLength(4), std::nullopt);
    EXPECT_EQ(reader.offset(), 2u);
    EXPECT_EQ(reader.readDataWithLength(uint32_t(length)), foundation::Data({'a', 'b', 'c'}));
    EXPECT_EQ(reader.offset(), 5u);
    EXPECT_FALSE(reader.readTag(&tag));
    // At the end an empty body is still a success, unlike a tag.
    EXPECT_EQ(reader.readDataWithLength(0), foundation::Data{});

    // Sizes step up at 128 and 16384; -1 counts as 32 set bits, hence five bytes.
    const std::pair<int32_t, size_t> sizes[] = {{0, 1},     {127, 1}, {128, 2},      {16383, 2},
                                                {16384, 3}, {-1, 5},  {INT32_MAX, 5}};
    for (auto [value, size] : sizes) EXPECT_EQ(SerializedSize(value), size) << value;
    // Zeros are shifted in; an arithmetic shift would give -1.
    EXPECT_EQ(LogicalRightShift32ForTesting(-1, 28), 0xfu);
}

}  // namespace
}  // namespace vedtest::messaging
