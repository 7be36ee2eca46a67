/*
 * Clears the reporters' process-wide state between tests by running six separate resets in turn,
 * and hands that function to the shared reset registry at load, under this library's own layer.
 */
#include "measurement/reporters/Testing.h"

#include "measurement/reporters/DAVInAppPurchaseEventParameters.h"
#include "measurement/reporters/DAVInAppPurchaseProductCache.h"
#include "measurement/reporters/DAVOriginalVersion.h"
#include "platform/foundation/ResetRegistry.h"

namespace measurement_reporters {

// A reporter that gains process-wide state needs its reset added here, or that state carries over
// into the next test.
void resetForTesting() {
    resetSearchAdClientForTesting();
    resetScreenViewReporterForTesting();
    resetAdExposureReporterForTesting();
    DAVInAppPurchaseProductCache::resetForTesting();
    DAVOriginalVersionResetForTesting();
    DAVInAppPurchaseCachedPurchaseDatesResetForTesting();
}

namespace {
// Registered with the shared reset registry at load (the library is linked whole).
const foundation::ResetRegistry::Registrar registeredMeasurementReportersReset(
    foundation::ResetRegistry::Layer::MeasurementReporters, &resetForTesting);
}  // namespace

}  // namespace measurement_reporters
