/*
 * Builds errors in the messaging domain from a code, with or without user info.
 */
#include "Vediriri/Messaging/VEDMessagingErrors.h"

foundation::Error errorWithRAZErrorCode(uint64_t code) { return foundation::Error(kVEDMessagingDomain, long(code)); }

foundation::Error raz_errorWithCode(long code, foundation::Dictionary userInfo) {
    return foundation::Error(kVEDMessagingDomain, code, std::move(userInfo));
}
