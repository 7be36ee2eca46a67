#pragma once
// The few protobuf wire pieces the database writes and reads by hand where going through
// message objects would cost too much: field keys, base-128 varints, fixed 64-bit values.
// Writing appends to a byte buffer; reading walks a span and answers nothing (leaving the
// span where it stopped) when the bytes end early or a varint runs past 10 bytes or 64 bits.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/foundation/Value.h"

namespace davwire {

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2 };

inline size_t varintLength(uint64_t value) {
    size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

inline void appendVarint(foundation::Data& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(uint8_t(value) | 0x80);
        value >>= 7;
    }
    out.push_back(uint8_t(value));
}

inline void appendKey(foundation::Data& out, uint32_t field, WireType type) { appendVarint(out, (field << 3) | type); }

inline void appendBytes(foundation::Data& out, const void* bytes, size_t size) {
    const auto* first = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), first, first + size);
}

// A forward reader over encoded bytes.
struct Reader {
    const uint8_t* next;
    const uint8_t* end;

    bool atEnd() const { return next == end; }

    std::optional<uint64_t> varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64 && next != end; shift += 7) {
            const uint8_t byte = *next++;
            // The tenth byte holds only the 64th bit.
            if (shift == 63 && byte > 1) return std::nullopt;
            value |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        return std::nullopt;
    }
    std::optional<std::string_view> lengthDelimited() {
        auto size = varint();
        if (!size || *size > uint64_t(end - next)) return std::nullopt;
        std::string_view bytes(reinterpret_cast<const char*>(next), size_t(*size));
        next += *size;
        return bytes;
    }
    std::optional<uint64_t> fixed64() {
        if (end - next < 8) return std::nullopt;
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | next[i];
        next += 8;
        return value;
    }
};

inline Reader readerOf(std::string_view bytes) {
    const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
    return Reader{first, first + bytes.size()};
}

}  // namespace davwire
