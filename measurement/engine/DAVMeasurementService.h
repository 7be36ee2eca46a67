#pragma once
// The measurement service: one base URL (https, no trailing "/") from which the
// configuration request (DAVRemoteConfig), the upload request ("/a") and the reachability host
// derive. It is read from the environment variable VED_MEASUREMENT_URL at every use, else
// the built-in default, so a test or the test host moves the whole service for the process
// (foundation::endpointURL). Safe from any thread.

#include <string>

inline constexpr const char kDAVMeasurementServiceURLVariable[] = "VED_MEASUREMENT_URL";
inline constexpr const char kDAVMeasurementServiceDefaultURL[] = "https://app-measurement.vazuru.com";

std::string DAVMeasurementServiceURL();
// The upload endpoint: the service URL with the path "/a".
std::string DAVMeasurementUploadURL();
// The host the engine's network object watches for reachability: the service URL's host
// (the whole text when it has none).
std::string DAVReachabilityHost();
