#pragma once
// Internal to the diagnostics: the process-wide state that VEDDiagnostics makes once
// (the heartbeat date storage, the shared logger's set-up) and the shared ledger logger,
// kept in one place so that tests can start afresh (diagnostics::resetForTesting). Never
// destroyed: uploads may still finish while the process exits.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Mutex.h"

class VEDDiagnosticsDateFileStorage;
class VEDLedgerLogger;

namespace diagnostics {

struct DiagnosticsState {
    dispatch::Mutex mutex;
    // Made on first use; an inner null means the storage could not be made.
    std::optional<std::shared_ptr<VEDDiagnosticsDateFileStorage>> heartbeatDateStorage GUARDED_BY(mutex);
    bool loggerConfigured GUARDED_BY(mutex) = false;

    dispatch::Mutex loggerMutex;
    // VEDLedgerLogger::sharedInstance(), made on first use.
    std::shared_ptr<VEDLedgerLogger> logger GUARDED_BY(loggerMutex);
};

DiagnosticsState& diagnosticsState();

}  // namespace diagnostics
