#include "measurement/foundation/Testing.h"

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "platform/foundation/ResetRegistry.h"

namespace measurement_foundation {

void resetForTesting() {
    DAVUserDefaults::resetForTesting();
    DAVPersistedConfig::resetForTesting();
    resetSharedMonitorForTesting();
}

namespace {
// Registered with the shared reset registry at load (the library is linked whole).
const foundation::ResetRegistry::Registrar registeredMeasurementFoundationReset(
    foundation::ResetRegistry::Layer::MeasurementFoundation, &resetForTesting);
}  // namespace

}  // namespace measurement_foundation
