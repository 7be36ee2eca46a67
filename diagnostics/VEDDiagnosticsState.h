#pragma once
// Internal to the diagnostics: the process-wide state that VEDDiagnostics makes once
// (the heartbeat date storage, the shared logger's set-up) and the shared ledger logger,
// kept in one place so that tests can start afresh (diagnostics::resetForTesting). Never
// destroyed: uploads may still finish while the process exits.

#include <memory>
#include <mutex>
#include <optional>

class VEDDiagnosticsDateFileStorage;
class VEDLedgerLogger;

namespace diagnostics {

struct DiagnosticsState {
    std::mutex mutex;  // guards the two below
    // Made on first use; an inner null means the storage could not be made.
    std::optional<std::shared_ptr<VEDDiagnosticsDateFileStorage>> heartbeatDateStorage;
    bool loggerConfigured = false;

    std::mutex loggerMutex;                   // guards logger
    std::shared_ptr<VEDLedgerLogger> logger;  // VEDLedgerLogger::sharedInstance(), made on first use
};

DiagnosticsState& diagnosticsState();

}  // namespace diagnostics
