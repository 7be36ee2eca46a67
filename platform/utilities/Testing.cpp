/*
 * Puts the process-wide state of the utilities back, component by component, and registers that
 * function with the reset registry during static initialisation, in the Utilities layer.
 */
#include "platform/utilities/Testing.h"

#include "platform/foundation/ResetRegistry.h"
#include "platform/utilities/AppEnvironmentUtil.h"
#include "platform/utilities/DUROzozure.h"
#include "platform/utilities/DUROzozureReachability.h"
#include "platform/utilities/Logger.h"
#include "platform/utilities/VZUReachabilityChecker.h"

namespace utilities {

void resetForTesting() {
    VZUResetLogger();
    VZUAppEnvironmentUtil::overridesForTesting().clear();
    DUROzozureReachability::resetForTesting();
    // An empty function takes the observer off; one left by a test may refer to locals that are
    // gone.
    DUROzozure::setRequestObserver({});
    VZUReachabilityChecker::resetForTesting();
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredUtilitiesReset(foundation::ResetRegistry::Layer::Utilities,
                                                                    &resetForTesting);
}  // namespace

}  // namespace utilities
