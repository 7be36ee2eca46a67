#pragma once
// Runs tests of the current test executable in a new process, for behaviour that must
// survive the end of a process (what is kept on disk, not in memory). The child gets
// the same environment plus `environment` (which its main keeps, testing/CleanEnvironment.h), and runs only the tests
// that `filter` selects (a GoogleTest filter). Answers the child's exit status (0: its tests passed), or -1 when it
// could not be started.
//
// Child-side tests find out that they run as a child from a variable of `environment`
// and skip themselves otherwise.

#include <map>
#include <string>

namespace vedtest {

int runTestsInChildProcess(const std::string& filter, const std::map<std::string, std::string>& environment);

}  // namespace vedtest
