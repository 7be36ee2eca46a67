#include "diagnostics/Testing.h"

#include "diagnostics/VEDDiagnosticsState.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "platform/foundation/ResetRegistry.h"

namespace diagnostics {

void resetForTesting() {
    {
        auto& state = diagnosticsState();
        std::lock_guard lock(state.mutex);
        state.heartbeatDateStorage.reset();
        state.loggerConfigured = false;
    }
    VEDLedgerLogger::resetSharedInstanceForTesting();
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredDiagnosticsReset(foundation::ResetRegistry::Layer::Diagnostics,
                                                                      &resetForTesting);
}  // namespace

}  // namespace diagnostics
