/*
 * Converts between UTF-8, code points and UTF-16. decodeUTF8 is strict and is the whole basis of
 * isValidUTF8, while utf8FromUTF16 never fails: it replaces what it cannot pair and encodes
 * through appendUTF8.
 */
#include "platform/foundation/detail/UTF8.h"

namespace foundation::detail {

// Reads one code point at `position`, which must be below the text's size. The position advances
// only on success, so after a failure it still marks the faulty sequence.
std::optional<char32_t> decodeUTF8(std::string_view text, size_t& position) {
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t lead = byte(position);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte without a lead, or a lead from 0xF8 up.
        return std::nullopt;
    }
    if (text.size() - position < length) return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        uint8_t next = byte(position + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (C0 80 would give 0, below the two-byte minimum 0x80), values past
    // the Unicode range and surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    position += length;
    return value;
}

bool isValidUTF8(std::string_view text) {
    size_t position = 0;
    while (position < text.size()) {
        if (!decodeUTF8(text, position)) return false;
    }
    return true;
}

// Writes the shortest form for `c`, which must be at most 0x10FFFF; the range is not checked here.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string utf8FromUTF16(const char16_t* units, size_t count) {
    std::string out;
    // A lower bound, since each unit gives at least one byte.
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step then skips the second half.
            appendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner, also one at the very end, becomes the replacement
            // character, so the output stays valid UTF-8.
            appendUTF8(out, 0xFFFD);
        } else {
            appendUTF8(out, unit);
        }
    }
    return out;
}

}  // namespace foundation::detail
