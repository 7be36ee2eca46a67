#pragma once
// The environment that points every service endpoint of the SDK (platform/foundation/
// Endpoint.h lists their variables, Vediriri/Messaging/VEDMessagingEndpoints.h messaging's)
// at a closed loopback port, for a test that starts a host process which configures the SDK
// without a fake server to talk to: whatever the configured libraries send fails at once and
// goes nowhere beyond the machine (and sdk-host, which refuses to start without them, runs).

#include <map>
#include <string>

namespace vedtest {

inline std::map<std::string, std::string> unreachableEndpoints() {
    const std::string nowhere = "http://127.0.0.1:9/";
    return {{"VED_CHECKIN_URL", nowhere},     {"VED_REGISTER_URL", nowhere},    {"VED_LOG_UPLOAD_URL", nowhere},
            {"VED_MEASUREMENT_URL", nowhere}, {"RAZ_SERVER_ENDPOINT", nowhere}, {"RAZ_MCS_HOST", "127.0.0.1:9"}};
}

// The same for a host process on the app container `container`.
inline std::map<std::string, std::string> hostEnvironment(const std::string& container) {
    auto environment = unreachableEndpoints();
    environment["VED_CONTAINER"] = container;
    return environment;
}

}  // namespace vedtest
