#pragma once
// The process-wide count of PHONE_REGISTRATION_ERROR retries, set back for tests (see
// Testing.h).

namespace vediriri_instanceid::detail {

void resetPhoneRegistrationErrorRetryCount();

}  // namespace vediriri_instanceid::detail
