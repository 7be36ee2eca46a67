#pragma once
// Secure random bytes, as the platform's SecRandomCopyBytes: errSecSuccess and the
// buffer filled from OpenSSL's generator, or a failing status with the buffer untouched
// (and errno saying why). Safe from any thread.

#include <cstddef>
#include "platform/foundation/ScopedOverride.h"
#include "platform/security/SecBase.h"

namespace security {

struct SecRandom;
using SecRandomRef = const SecRandom*;
inline constexpr SecRandomRef kSecRandomDefault = nullptr;

[[nodiscard]] OSStatus SecRandomCopyBytes(SecRandomRef rnd, size_t count, void* bytes);

// Test seam (foundation/ScopedOverride.h): while a status is installed, every call answers
// it, leaves the buffer untouched and sets errno to EIO. The security layer's reset
// (Testing.h) clears it.
foundation::TestSeam<OSStatus>& randomFailureForTesting();

}  // namespace security
