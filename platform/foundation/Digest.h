#pragma once
// Message digests through OpenSSL's EVP interface: the raw digest bytes, or the same as
// lower-case hexadecimal text. Safe to call from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace foundation {

enum class DigestAlgorithm { MD5, SHA1, SHA256 };

// 16, 20 or 32 bytes.
Data digest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes);
Data digest(DigestAlgorithm algorithm, std::string_view bytes);

std::string hexDigest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes);
std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes);

}  // namespace foundation
