#include "Vediriri/InstanceID/Testing.h"

#include "Vediriri/InstanceID/detail/FacadeState.h"
#include "Vediriri/InstanceID/detail/KeyPairTags.h"
#include "Vediriri/InstanceID/detail/TokenFetchRetries.h"

namespace vediriri_instanceid {

void resetForTesting() {
    detail::forgetTestInstance();
    detail::forgetSandboxDecision();
    detail::forgetKeyPairTags();
    detail::resetPhoneRegistrationErrorRetryCount();
}

}  // namespace vediriri_instanceid
