#pragma once
// Reads one frame header and body out of buffered bytes: a raw tag byte, a base-128
// length varint and the message bytes. Never reads past the end of its bytes; every read
// that lacks bytes fails and leaves the position where it was. The bytes are the caller's
// and must outlive the reader.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"

struct BufferState {
    const uint8_t* bytes = nullptr;
    uint64_t bufferSize = 0;
    uint64_t bufferPos = 0;
};

// One byte at the position; false when none remains.
[[nodiscard]] bool ReadRawByte(BufferState& state, int8_t* output);
// A length varint of up to ten bytes: the low 7 bits of the first four bytes go to bit
// positions 0, 7, 14 and 21, the fifth byte contributes its bits from 28 up (what lies
// above bit 31 is lost), and up to five further continuation bytes are read and dropped.
// False (position unchanged) when the bytes run out or the tenth byte still continues.
[[nodiscard]] bool ReadRawVarInt32(BufferState& state, int32_t* output);
// Whether `size` more bytes remain.
bool CheckSize(const BufferState& state, uint64_t size);

// The varint size of a 32-bit value taken as unsigned: 1 to 5 bytes.
size_t SerializedSize(int32_t value);
uint32_t LogicalRightShift32ForTesting(int32_t value, int count);

class VEDMessagingCodedInputStream {
public:
    VEDMessagingCodedInputStream(const uint8_t* bytes, size_t length) : state_{bytes, length, 0} {}

    // The number of bytes read so far.
    uint64_t offset() const { return state_.bufferPos; }
    [[nodiscard]] bool readTag(int8_t* tag) { return ReadRawByte(state_, tag); }
    [[nodiscard]] bool readLength(int32_t* length) { return ReadRawVarInt32(state_, length); }
    // A copy of the next `length` bytes, the position moved past them; none (position
    // unchanged) when fewer remain.
    std::optional<foundation::Data> readDataWithLength(uint32_t length);

private:
    BufferState state_;
};
