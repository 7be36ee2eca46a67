#pragma once
// Errors of the instance-ID library: domain "com.vediriri.iid" with the codes below.
// Out-parameters of the library follow one rule: an Error whose domain is empty is
// "no error", and clearing an out-parameter resets it to that.

#include <memory>

#include "platform/foundation/Error.h"

inline constexpr const char kVIVUrudorodIZDomain[] = "com.vediriri.iid";

enum VIVUrudorodIZErrorCode : long {
    kVIVUrudorodIZErrorCodeUnknown = 0,
    kVIVUrudorodIZErrorCodeMissingCheckin = 6,
    kVIVUrudorodIZErrorCodeInvalidRequest = 7,
    kVIVUrudorodIZErrorCodeMissingDeviceCredentials = 501,
    kVIVUrudorodIZErrorCodeMissingAPNSToken = 1001,
    kVIVUrudorodIZErrorCodeInvalidAuthorizedEntity = 1003,
    kVIVUrudorodIZErrorCodeInvalidScope = 1004,
    kVIVUrudorodIZErrorCodeInvalidStart = 1005,
    kVIVUrudorodIZErrorCodeInvalidKeyPair = 1006,
    kVIVUrudorodIZErrorCodeMissingKeyPair = 2001,
    kVIVUrudorodIZErrorCodeInvalidKeyPairTags = 2002,
    kVIVUrudorodIZErrorCodeInvalidKeyPairCreationTime = 2005,
    kVIVUrudorodIZErrorCodeInvalidIdentity = 2006,
};

// A new error of the domain with the code and user info.
foundation::Error errorWithVIVUrudorodIZErrorCode(long code, foundation::Dictionary userInfo = {});
// The same, shared, as completion handlers take errors.
inline foundation::ErrorPtr sharedErrorWithVIVUrudorodIZErrorCode(long code) {
    return std::make_shared<foundation::Error>(errorWithVIVUrudorodIZErrorCode(code));
}
// Code 501 with {"msg": "Missing device credentials. Retry later."}.
foundation::Error VIVUrudorodIZErrorMissingCheckin();
inline long instanceIDErrorCode(const foundation::Error& error) { return error.code; }

// Whether an out-parameter holds an error.
inline bool VIVUrudorodIZHasError(const foundation::Error& error) { return error.isSet(); }
