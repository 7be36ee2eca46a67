#include "measurement/reporters/Testing.h"

#include "platform/foundation/ResetRegistry.h"

namespace measurement_reporters {

void resetForTesting() {
    resetSearchAdClientForTesting();
    resetScreenViewReporterForTesting();
    resetAdExposureReporterForTesting();
}

namespace {
// Registered with the shared reset registry at load (the library is linked whole).
const foundation::ResetRegistry::Registrar registeredMeasurementReportersReset(
    foundation::ResetRegistry::Layer::MeasurementReporters, &resetForTesting);
}  // namespace

}  // namespace measurement_reporters
