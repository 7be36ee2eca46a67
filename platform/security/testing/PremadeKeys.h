#pragma once
// Pre-made RSA-2048 keys for tests, so that key generation costs nothing (it is slow
// under sanitizers). While a PremadeKeys object lives, the keychain's key generation
// hands out these keys in turn (starting from the first, going round after the last);
// the real generator comes back when it ends.

#include <cstddef>
#include <vector>

#include "platform/security/SecKey.h"

namespace vedtest {

// The pre-made private keys, always the same ones, in order.
const std::vector<security::SecKeyRef>& premadeKeys();

class PremadeKeys {
public:
    PremadeKeys();
    ~PremadeKeys();
    PremadeKeys(const PremadeKeys&) = delete;
    PremadeKeys& operator=(const PremadeKeys&) = delete;

    // How many keys have been handed out.
    std::size_t handedOut() const;
};

}  // namespace vedtest
