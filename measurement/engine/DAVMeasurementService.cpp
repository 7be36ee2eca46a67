#include "measurement/engine/DAVMeasurementService.h"

#include "platform/foundation/Endpoint.h"

std::string DAVMeasurementServiceURL() {
    return foundation::endpointURL(kDAVMeasurementServiceURLVariable, kDAVMeasurementServiceDefaultURL);
}
