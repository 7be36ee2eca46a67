#pragma once
// The environment that points every service endpoint of the SDK (platform/foundation/
// Endpoint.h lists their variables) at a closed loopback port, for a test that starts a
// host process which configures the SDK without a fake server to talk to: whatever the
// configured libraries send fails at once and goes nowhere beyond the machine.

#include <map>
#include <string>

namespace vedtest {

inline std::map<std::string, std::string> unreachableEndpoints() {
    const std::string nowhere = "http://127.0.0.1:9/";
    return {{"VED_CHECKIN_URL", nowhere},
            {"VED_REGISTER_URL", nowhere},
            {"VED_LOG_UPLOAD_URL", nowhere},
            {"VED_MEASUREMENT_URL", nowhere}};
}

}  // namespace vedtest
