#pragma once
// vedtest::killChildAtRandom: for tests of what survives a process killed at any point.
// The test process forks a child that runs `work` (a loop that never ends), waits until
// the child says it has begun, lets it run for `delay`, then kills it with SIGKILL and
// reaps it. What the child left on disk is then the test's to judge.
//
// Other threads of the test process are not in the child: a lock one of them held at the
// fork stays held there, so fork while they are idle (a test that has not started any
// work). A child that cannot begin within 20 seconds is killed and answers false, as
// does one that could not be forked or ended before it began. The child's standard
// output and error are discarded.

#include <chrono>
#include <functional>

namespace vedtest {

using BegunSignal = std::function<void()>;

[[nodiscard]] bool killChildAtRandom(const std::function<void(const BegunSignal& begun)>& work,
                                     std::chrono::microseconds delay);

}  // namespace vedtest
