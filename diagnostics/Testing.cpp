/*
 * Drops the process-wide diagnostics state in two critical sections, one for each mutex, and hands
 * that reset to the shared registry when the program loads.
 */
#include "diagnostics/Testing.h"

#include "diagnostics/VEDDiagnosticsState.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ResetRegistry.h"

namespace diagnostics {

void resetForTesting() {
    {
        // This block ends before loggerMutex is taken, so the reset does not hold the two mutexes
        // together.
        auto& state = diagnosticsState();
        dispatch::MutexLock lock(state.mutex);
        state.heartbeatDateStorage.reset();
        state.loggerConfigured = false;
    }
    std::shared_ptr<VEDLedgerLogger> previous;  // released after the lock
    auto& state = diagnosticsState();
    dispatch::MutexLock lock(state.loggerMutex);
    previous = std::move(state.logger);
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredDiagnosticsReset(foundation::ResetRegistry::Layer::Diagnostics,
                                                                      &resetForTesting);
}  // namespace

}  // namespace diagnostics
