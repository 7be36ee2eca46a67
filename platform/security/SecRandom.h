#pragma once
// Secure random bytes, as the platform's SecRandomCopyBytes: errSecSuccess and the
// buffer filled from OpenSSL's generator, or a failing status with the buffer untouched
// (and errno saying why). Safe from any thread.

#include <cstddef>
#include <optional>

#include "platform/security/SecBase.h"

namespace security {

struct SecRandom;
using SecRandomRef = const SecRandom*;
inline constexpr SecRandomRef kSecRandomDefault = nullptr;

[[nodiscard]] OSStatus SecRandomCopyBytes(SecRandomRef rnd, size_t count, void* bytes);

// While a status is set, every call answers it, leaves the buffer untouched and sets
// errno to EIO; nullopt lifts it (so does the reset registry). Test-only.
void setRandomFailureForTesting(std::optional<OSStatus> status);

}  // namespace security
