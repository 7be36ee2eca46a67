#pragma once
// Internal to the diagnostics: the process-wide state that VEDDiagnostics makes once
// (the heartbeat date storage, the shared logger's set-up), kept in one place so that
// tests can start afresh (diagnostics::resetForTesting).

#include <memory>
#include <mutex>
#include <optional>

class VEDDiagnosticsDateFileStorage;

namespace diagnostics {

struct DiagnosticsState {
    std::mutex mutex;
    // Made on first use; an inner null means the storage could not be made.
    std::optional<std::shared_ptr<VEDDiagnosticsDateFileStorage>> heartbeatDateStorage;
    bool loggerConfigured = false;
};

DiagnosticsState& diagnosticsState();

}  // namespace diagnostics
