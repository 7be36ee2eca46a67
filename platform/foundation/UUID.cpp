/*
 * Makes, parses and prints 16-byte identifiers. New ones are filled by secureRandomBytes() and
 * then stamped with version and variant bits, while parsed ones keep their bytes as given.
 */
#include "platform/foundation/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace foundation {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void secureRandomBytes(void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop continues until the buffer is full.
        ssize_t count = getrandom(bytes, size, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no secure randomness: nothing safe can go on
        }
        bytes += count;
        size -= size_t(count);
    }
}

UUID::UUID() {
    secureRandomBytes(bytes_.data(), bytes_.size());
    // Only the high bits are replaced: a random 0xFF becomes 0x4F here and 0xBF in byte 8.
    bytes_[6] = uint8_t((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = uint8_t((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    size_t index = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Reading i + 1 stays in range because each group has an even number of digits; the last
        // pair is at 34 and 35.
        int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[index++] = uint8_t(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::UUIDString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

}  // namespace foundation
