#include "measurement/foundation/Testing.h"

#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVASIdentifierManager.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/DAVMonitor.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVSharedMonitor.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ResetRegistry.h"

namespace measurement_foundation {

void resetForTesting() {
    DAVUserDefaults::resetForTesting();
    DAVPersistedConfig::resetForTesting();
    {
        // The old monitor is left to whoever still holds it: its queue may still be writing.
        auto& shared = sharedMonitor();
        dispatch::MutexLock lock(shared.mutex);
        shared.monitor.reset();
    }
    DAVAEU::resetForTesting();
    DAVIdentifiers::resetForTesting();
    DAVASIdentifierManager::resetForTesting();
    DAVMonitor::reportObserverForTesting().clear();
}

namespace {
// Registered with the shared reset registry at load (the library is linked whole).
const foundation::ResetRegistry::Registrar registeredMeasurementFoundationReset(
    foundation::ResetRegistry::Layer::MeasurementFoundation, &resetForTesting);
}  // namespace

}  // namespace measurement_foundation
