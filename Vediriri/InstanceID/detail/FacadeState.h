#pragma once
// The facade's process-wide state, forgotten for tests (see Testing.h): the test
// instance and the sandbox decision.

namespace vediriri_instanceid::detail {

void forgetTestInstance();
void forgetSandboxDecision();

}  // namespace vediriri_instanceid::detail
