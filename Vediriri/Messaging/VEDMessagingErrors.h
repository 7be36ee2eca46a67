#pragma once
// Errors that cloud messaging reports to its callers: domain "com.vazuru.raz" with the
// codes below, no user info except where a code names it. Errors of other domains (URL
// loading, instance ID) pass through the library unchanged. The client's no-network error
// of the connect retry has a domain of its own and is not made here.

#include <cstdint>
#include <memory>

#include "platform/foundation/Error.h"

inline constexpr const char kVEDMessagingDomain[] = "com.vazuru.raz";

enum VEDMessagingErrorCode : long {
    // A topic reply that is not a token reply.
    kVEDMessagingErrorCodeUnknown = 0,
    // A message kept out of the reliable store was refused when it was to be sent at once.
    kVEDMessagingErrorCodeNetwork = 4,
    // A token fetch or delete without a sender ID.
    kVEDMessagingErrorCodeMissingAuthorizedEntity = 7,
    // A topic name that does not normalise to a valid one.
    kVEDMessagingErrorCodeInvalidTopicName = 8,
    // No check-in credentials.
    kVEDMessagingErrorCodeMissingDeviceID = 501,
    kVEDMessagingErrorCodeSendTTLExpired = 1001,
    kVEDMessagingErrorCodeMissingTo = 1003,
    kVEDMessagingErrorCodeSave = 1004,
    kVEDMessagingErrorCodeSizeExceeded = 1005,
    // With NSLocalizedFailureReasonErrorKey "VEDMessaging is already connected".
    kVEDMessagingErrorCodeAlreadyConnected = 2001,
    kVEDMessagingErrorCodePubSubInvalidTopic = 3003,
    kVEDMessagingErrorCodePubSubClientNotSetup = 3004,
    kVEDMessagingErrorCodePubSubOperationIsCancelled = 3005,
};

// The error's code read as unsigned, whatever its domain.
inline uint64_t razErrorCode(const foundation::Error& error) { return uint64_t(error.code); }
// A new error of the domain with the code and no user info.
foundation::Error errorWithRAZErrorCode(uint64_t code);
// A new error of the domain with the code and the user info (none when empty).
foundation::Error raz_errorWithCode(long code, foundation::Dictionary userInfo);
