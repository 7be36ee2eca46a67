#pragma once
// MD5 digests of data and text, and the 64-bit fingerprint cut from one. Pure; safe from
// any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// The 16-byte MD5 digest.
foundation::Data dav_MD5Data(std::span<const uint8_t> bytes);
// The last min(n, 8) bytes read as a big-endian integer, bit 63 the sign; 0 for no bytes.
int64_t dav_64LeastSignificantBits(std::span<const uint8_t> bytes);
// dav_64LeastSignificantBits of the MD5 digest ("abc" → -2984127896297046158).
int64_t dav_64LSBMD5(std::span<const uint8_t> bytes);
// The digest of the text's UTF-8 bytes in 32 lower-case hexadecimal digits; nothing when
// the text is not well-formed UTF-8.
std::optional<std::string> dav_MD5String(std::string_view text);
