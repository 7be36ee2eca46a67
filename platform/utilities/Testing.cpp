#include "platform/utilities/Testing.h"

#include "platform/utilities/AppEnvironmentUtil.h"
#include "platform/utilities/DUROzozureReachability.h"
#include "platform/utilities/Logger.h"

namespace utilities {

void resetForTesting() {
    VZUResetLogger();
    VZUAppEnvironmentUtil::setOverridesForTesting({});
    DUROzozureReachability::resetForTesting();
}

}  // namespace utilities
