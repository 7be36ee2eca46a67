#pragma once
// Test-only controls of the keychain. Production code never calls them.

#include <functional>
#include <optional>

#include "platform/security/SecBase.h"
#include "platform/security/SecKey.h"

namespace security {

enum class KeychainOperation { CopyMatching, Add, Delete, Update, GenerateKeyPair };

// While a status is set, every call of that operation answers it and changes nothing;
// nullopt lifts it.
void setFailureForTesting(KeychainOperation operation, std::optional<OSStatus> status);

// Key generation takes its private keys from `generator` (given the size asked for)
// instead of making new ones, which is slow under sanitizers; a generator that answers
// null makes generation fail. An empty function goes back to real generation.
void setKeyGeneratorForTesting(std::function<SecKeyRef(int bits)> generator);

// Lifts every failure and goes back to real key generation.
void resetForTesting();

}  // namespace security
