/*
 * Hashes bytes or text with MD5 through the platform's digest routines and folds the tail of a
 * digest into a signed 64-bit number.
 */
#include "measurement/foundation/DAVDigest.h"

#include <algorithm>

#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"

foundation::Data dav_MD5Data(std::span<const uint8_t> bytes) {
    return foundation::digest(foundation::DigestAlgorithm::MD5, bytes);
}

int64_t dav_64LeastSignificantBits(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    // Each round moves the earlier bytes up by eight bits, so {0x01, 0x02} gives 258.
    for (uint8_t byte : bytes.last(std::min<size_t>(bytes.size(), 8))) value = value << 8 | byte;
    return int64_t(value);
}

int64_t dav_64LSBMD5(std::span<const uint8_t> bytes) { return dav_64LeastSignificantBits(dav_MD5Data(bytes)); }

std::optional<std::string> dav_MD5String(std::string_view text) {
    if (!foundation::isValidUTF8(text)) return std::nullopt;
    return foundation::hexDigest(foundation::DigestAlgorithm::MD5, text);
}
