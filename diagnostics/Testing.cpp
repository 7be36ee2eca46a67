#include "diagnostics/Testing.h"

#include "diagnostics/VEDDiagnosticsState.h"
#include "diagnostics/VEDLedgerLogger.h"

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

void setLogServerURLForTesting(std::optional<foundation::URL> url) {
    VEDLedgerLogger::setDefaultServerURLForTesting(std::move(url));
}

}  // namespace diagnostics
