/*
 * Counts the code points of UTF-8 text and writes them out as little-endian UTF-32, with both
 * functions turning malformed text away first.
 */
#include "measurement/foundation/DAVUTF32.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/detail/UTF8.h"

size_t dav_UTF32Length(std::string_view text) {
    return foundation::isValidUTF8(text) ? foundation::codePointCount(text) : 0;
}

void dav_getUTF32Bytes(std::string_view text, std::span<uint8_t> buffer) {
    if (!foundation::isValidUTF8(text)) return;
    size_t position = 0;
    size_t written = 0;
    while (position < text.size() && written + 4 <= buffer.size()) {
        auto codePoint = foundation::detail::decodeUTF8(text, position);
        if (!codePoint) return;
        // Lowest byte first: U+1F600 is written as 00 F6 01 00.
        for (int shift = 0; shift < 32; shift += 8) buffer[written++] = uint8_t(uint32_t(*codePoint) >> shift);
    }
}
