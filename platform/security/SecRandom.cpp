#include "platform/security/SecRandom.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/foundation/ResetRegistry.h"
#include "platform/foundation/SecureRandom.h"

namespace security {
namespace {

constexpr OSStatus errSecRandomFailed = -1;  // the generator could not supply the bytes

std::mutex randomFailureMutex;
std::optional<OSStatus> injectedRandomFailure;

}  // namespace

OSStatus SecRandomCopyBytes(SecRandomRef, size_t count, void* bytes) {
    {
        std::lock_guard lock(randomFailureMutex);
        if (injectedRandomFailure) {
            errno = EIO;
            return *injectedRandomFailure;
        }
    }
    if (count == 0) return errSecSuccess;
    if (!bytes) return errSecParam;
    // Through a buffer of its own, so that a failure leaves the caller's bytes as they were.
    auto random = foundation::secureRandomBytes(count);
    if (!random) return errSecRandomFailed;
    std::memcpy(bytes, random->data(), count);
    return errSecSuccess;
}

void setRandomFailureForTesting(std::optional<OSStatus> status) {
    std::lock_guard lock(randomFailureMutex);
    injectedRandomFailure = status;
}

namespace {
void liftRandomFailure() { setRandomFailureForTesting(std::nullopt); }
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredRandomReset(foundation::ResetRegistry::Layer::Security,
                                                                 &liftRandomFailure);
}  // namespace

}  // namespace security
