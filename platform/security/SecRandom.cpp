#include "platform/security/SecRandom.h"

#include <cerrno>
#include <cstring>
#include "platform/foundation/SecureRandom.h"

namespace security {
namespace {

constexpr OSStatus errSecRandomFailed = -1;  // the generator could not supply the bytes

constinit foundation::TestSeam<OSStatus> randomFailureSeam;

}  // namespace

OSStatus SecRandomCopyBytes(SecRandomRef, size_t count, void* bytes) {
    if (auto failure = randomFailureSeam.value()) {
        errno = EIO;
        return *failure;
    }
    if (count == 0) return errSecSuccess;
    if (!bytes) return errSecParam;
    // Through a buffer of its own, so that a failure leaves the caller's bytes as they were.
    auto random = foundation::secureRandomBytes(count);
    if (!random) return errSecRandomFailed;
    std::memcpy(bytes, random->data(), count);
    return errSecSuccess;
}

foundation::TestSeam<OSStatus>& randomFailureForTesting() { return randomFailureSeam; }

}  // namespace security
