#pragma once
// vedtest::clearSystemVariables: a test program starts from a clean environment. The shell that
// runs the suite may have set the system's own variables (the endpoints of a fake's env file,
// a container, a bundle), and a test that read them would pass or fail with the shell. So
// every test program's main removes each VED_* and RAZ_* variable before any test runs, and a
// test that wants one sets it itself (testing/ScopedEnvironment.h), for itself and for the
// programs it starts.
//
// Kept: the variables that steer the test programs themselves (kTestProgramVariables), and the
// whole environment of a test program that a test started as its child with variables chosen
// on purpose (runTestsInChildProcess marks it with kChildEnvironmentVariable).

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "testing/TemporaryFolder.h"

extern char** environ;

namespace vedtest {

// Set in the environment of a test program started by a test: its environment is the test's choice.
inline constexpr const char kChildEnvironmentVariable[] = "VED_TEST_CHILD_ENVIRONMENT";

// The test programs' own settings: rewrite the golden files, the number of exits a test makes, the
// parent of the in-memory folders.
inline constexpr std::string_view kTestProgramVariables[] = {"VED_UPDATE_GOLDEN", "VED_EXIT_RUNS",
                                                             kMemoryFolderVariable};

inline void clearSystemVariables() {
    if (std::getenv(kChildEnvironmentVariable)) return;
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (!name.starts_with("VED_") && !name.starts_with("RAZ_")) continue;
        bool kept = false;
        for (auto own : kTestProgramVariables) kept = kept || name == own;
        if (!kept) names.emplace_back(name);
    }
    for (const auto& name : names) unsetenv(name.c_str());
}

}  // namespace vedtest
