#pragma once
// Test-only reset of the instance-ID library's process-wide state: the test instance
// (instanceIDForTests) is dropped, the sandbox decision and the key-pair tags made once
// from the app identifier are forgotten, so the next use takes the current bundle's, and
// the count of PHONE_REGISTRATION_ERROR retries starts again from 0. Production code
// never calls it.

namespace vediriri_instanceid {

void resetForTesting();

}  // namespace vediriri_instanceid
