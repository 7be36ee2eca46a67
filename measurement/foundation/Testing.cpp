#include "measurement/foundation/Testing.h"

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVUserDefaults.h"

namespace measurement_foundation {

void resetForTesting() {
    DAVUserDefaults::resetForTesting();
    DAVPersistedConfig::resetForTesting();
    resetSharedMonitorForTesting();
}

}  // namespace measurement_foundation
