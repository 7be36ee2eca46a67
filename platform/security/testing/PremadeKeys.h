#pragma once
// Pre-made RSA-2048 keys for tests, so that key generation costs nothing (it is slow
// under sanitizers). While a PremadeKeys object lives, the keychain's key generation
// hands out these keys in turn (starting from the first, going round after the last):
// it installs them in security::keyGeneratorForTesting() until it ends.

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/foundation/ScopedOverride.h"
#include "platform/security/SecKey.h"

namespace vedtest {

// The pre-made private keys, always the same ones, in order.
const std::vector<security::SecKeyRef>& premadeKeys();

class PremadeKeys {
public:
    PremadeKeys();
    PremadeKeys(const PremadeKeys&) = delete;
    PremadeKeys& operator=(const PremadeKeys&) = delete;

    // How many keys have been handed out.
    std::size_t handedOut() const;

private:
    foundation::ScopedOverride<std::function<security::SecKeyRef(int bits)>> generator_;
};

}  // namespace vedtest
