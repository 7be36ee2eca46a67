/*
 * Puts the library's process-wide state back to its starting point in one function, and registers
 * that function with the shared reset registry under the InstanceID layer, so that a reset run
 * through the registry includes it.
 */
#include "Vediriri/InstanceID/Testing.h"

#include "Vediriri/InstanceID/detail/FacadeState.h"
#include "Vediriri/InstanceID/detail/KeyPairTags.h"
#include "Vediriri/InstanceID/detail/TokenFetchRetries.h"
#include "platform/foundation/ResetRegistry.h"

namespace vediriri_instanceid {

void resetForTesting() {
    detail::forgetTestInstance();
    detail::forgetSandboxDecision();
    detail::forgetKeyPairTags();
    detail::resetPhoneRegistrationErrorRetryCount();
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredInstanceIDReset(foundation::ResetRegistry::Layer::InstanceID,
                                                                     &resetForTesting);
}  // namespace

}  // namespace vediriri_instanceid
