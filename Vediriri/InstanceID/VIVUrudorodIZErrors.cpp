/*
 * Builds the library's errors: one function puts a code into the library's domain, and the
 * missing-credentials error goes through it with a fixed message.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"

foundation::Error errorWithVIVUrudorodIZErrorCode(long code, foundation::Dictionary userInfo) {
    return foundation::Error(kVIVUrudorodIZDomain, code, std::move(userInfo));
}

foundation::Error VIVUrudorodIZErrorMissingCheckin() {
    return errorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeMissingDeviceCredentials,
                                           {{"msg", foundation::Value("Missing device credentials. Retry later.")}});
}
