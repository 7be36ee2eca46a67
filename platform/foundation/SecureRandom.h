#pragma once
// Cryptographically secure random bytes from OpenSSL's generator. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"

namespace foundation {

// Fills `count` bytes at `out`; false when the generator could not supply them.
[[nodiscard]] bool fillSecureRandomBytes(uint8_t* out, size_t count);
// `count` random bytes, or nullopt when the generator could not supply them.
[[nodiscard]] std::optional<Data> secureRandomBytes(size_t count);

}  // namespace foundation
