#pragma once
// Test seams of the keychain (foundation/ScopedOverride.h) and the security layer's reset.
// Production code never installs a value in them.

#include <functional>

#include "platform/foundation/ScopedOverride.h"
#include "platform/security/SecBase.h"
#include "platform/security/SecKey.h"

namespace security {

enum class KeychainOperation { CopyMatching, Add, Delete, Update, GenerateKeyPair };

// While a status is installed, every call of that operation answers it and changes nothing.
foundation::TestSeam<OSStatus>& failureForTesting(KeychainOperation operation);

// While a generator is installed, key generation takes its private keys from it (given
// the size asked for) instead of making new ones, which is slow under sanitizers; a
// generator that answers null makes generation fail (vedtest::PremadeKeys installs one).
foundation::TestSeam<std::function<SecKeyRef(int bits)>>& keyGeneratorForTesting();

// Clears every seam of the security layer (these, and SecRandom.h's random failure);
// registered with the reset registry.
void resetForTesting();

}  // namespace security
