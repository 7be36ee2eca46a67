/*
 * Decodes a frame's pieces from a borrowed byte range. The reads share the position in a
 * BufferState, test it against the size first and move it only once a read has succeeded.
 */
#include "Vediriri/Messaging/VEDMessagingCodedInputStream.h"

#include "platform/dispatch/ProgrammingCheck.h"

namespace {

constexpr int kMaxVarintBytes = 10;

}  // namespace

bool CheckSize(const BufferState& state, uint64_t size) {
    // The position is compared first because the subtraction is unsigned: position 5 with size 3
    // would wrap to a huge remainder. Subtracting, rather than adding size to the position, keeps
    // a huge size from overflowing.
    return state.bufferPos <= state.bufferSize && state.bufferSize - state.bufferPos >= size;
}

bool ReadRawByte(BufferState& state, int8_t* output) {
    VED_PROGRAMMING_CHECK(output, "Invalid parameters");
    if (!CheckSize(state, 1)) return false;
    *output = int8_t(state.bytes[state.bufferPos++]);
    return true;
}

bool ReadRawVarInt32(BufferState& state, int32_t* output) {
    VED_PROGRAMMING_CHECK(output, "Invalid parameters");
    // Works on a copy of the position, so a varint cut off midway can be read again from its first
    // byte.
    uint64_t position = state.bufferPos;
    uint32_t value = 0;
    for (int index = 0; index < kMaxVarintBytes; ++index) {
        if (position >= state.bufferSize) return false;
        uint8_t byte = state.bytes[position++];
        // The bytes 0xAC 0x02 give 44 | 2 << 7 = 300.
        if (index < 5) value |= uint32_t(byte & 0x7f) << (7 * index);  // bits past 31 fall off the shift
        if (!(byte & 0x80)) {
            state.bufferPos = position;
            *output = int32_t(value);
            return true;
        }
    }
    return false;  // ten bytes and still continuing
}

size_t SerializedSize(int32_t value) {
    uint32_t bits = uint32_t(value);
    size_t size = 1;
    // 300 shifts once to 2, giving size 2; a negative value has bit 31 set and takes 5.
    while (bits >= 0x80) {
        bits >>= 7;
        ++size;
    }
    return size;
}

uint32_t LogicalRightShift32ForTesting(int32_t value, int count) { return uint32_t(value) >> count; }

std::optional<foundation::Data> VEDMessagingCodedInputStream::readDataWithLength(uint32_t length) {
    if (!CheckSize(state_, length)) return std::nullopt;
    const uint8_t* start = state_.bytes + state_.bufferPos;
    state_.bufferPos += length;
    return foundation::Data(start, start + length);
}
