#pragma once
// Endpoints are configuration: each service URL the system talks to is read from one
// environment variable, falling back to its built-in default when the variable is unset
// or empty. The variable is read at every use, so a host process (sdk-host, the app's
// start-up) or a test (vedtest::ScopedEnvironment, set before the requests start) moves
// an endpoint without any test-only setter. The value is taken as given: a URL that no
// server answers makes the requests fail as they would with any unreachable endpoint.
//
// The variables, each documented beside the endpoint it moves:
//   VED_CHECKIN_URL     the instance-ID check-in      (VIVUrudorodIZCheckinService.h)
//   VED_REGISTER_URL    registration tokens            (VIVUrudorodIZTokenOperation.h)
//   VED_LOG_UPLOAD_URL  the diagnostics log upload     (VEDLedgerLogger.h)
//   VED_MEASUREMENT_URL the measurement service        (DAVMeasurementService.h)

#include <string>
#include <string_view>

namespace foundation {

// The value of the environment variable `variable` when it is set and not empty, else
// `builtIn`. Safe from any thread (as long as nothing changes the environment meanwhile).
std::string endpointURL(const char* variable, std::string_view builtIn);

}  // namespace foundation
