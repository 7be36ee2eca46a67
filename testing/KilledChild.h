#pragma once
// vedtest::killChildAtRandom: for tests of what survives a process killed at any point.
// The test process forks a child that runs `work`, a loop that never ends and reports its
// progress (a transaction committed, a record written) by calling `progress()` after each
// step. The parent waits until the child has reported a random number of steps, from
// `leastReports` to `mostReports`, and then kills it with SIGKILL at a random point of the
// step after: a random fraction of the time the last step took. The kill thus lands after the
// progress the test needs and anywhere inside a step, however fast or slow the machine is.
// The child is reaped; what it left on disk is then the test's to judge.
//
// Other threads of the test process are not in the child: a lock one of them held at the
// fork stays held there, so fork while they are idle (a test that has not started any
// work). Answers false, having killed the child, when it could not be forked, ended before
// it reported enough, or reported nothing for kHangSeconds (testing/Patience.h). The child's
// standard output and error are discarded.

#include <functional>
#include <random>

namespace vedtest {

using ProgressSignal = std::function<void()>;

[[nodiscard]] bool killChildAtRandom(const std::function<void(const ProgressSignal& progress)>& work, int leastReports,
                                     int mostReports, std::mt19937& random);

}  // namespace vedtest
