/*
 * Builds the service's base URL, upload URL and reachability host afresh on each call; the host
 * falls back to the whole URL text when parsing finds none.
 */
#include "measurement/engine/DAVMeasurementService.h"

#include "platform/foundation/Endpoint.h"
#include "platform/foundation/URL.h"

std::string DAVMeasurementServiceURL() {
    return foundation::endpointURL(kDAVMeasurementServiceURLVariable, kDAVMeasurementServiceDefaultURL);
}

std::string DAVMeasurementUploadURL() { return DAVMeasurementServiceURL() + "/a"; }

std::string DAVReachabilityHost() {
    const std::string service = DAVMeasurementServiceURL();
    auto url = foundation::URL::fromString(service);
    return url && url->host() && !url->host()->empty() ? *url->host() : service;
}
