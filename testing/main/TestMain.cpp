// The main of every module's test program: GoogleTest's own, with standard output
// unbuffered, so that when ctest ends a case at its time limit, the log holds everything the
// case printed up to that point. A run of the main loop on a virtual clock waits for pending
// work as long as a test waits for anything sure to come: a loaded machine makes it slower,
// not stuck.
//
// Every temporary folder of the process (testing/TemporaryFolder.h) and of the programs it starts lies
// inside one folder of its own, in the temporary directory and in memory, removed when the process ends:
// a program that ends without cleaning up (a death test's child, which GoogleTest starts again from main
// and which aborts; a tool killed by its test) leaves nothing behind once the test process has ended.
//
// A read that failed is read again without the wait it has in a product (platform/foundation/ReadAgain.h):
// a test waits for progress, never for time.
//
// No test reads the shell's VED_* or RAZ_* variables (testing/CleanEnvironment.h): they go before anything else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/foundation/ReadAgain.h"
#include "platform/foundation/RunLoop.h"
#include "testing/CleanEnvironment.h"
#include "testing/Patience.h"
#include "testing/TemporaryFolder.h"

namespace {

// Makes a folder of the process's own the parent that `variable` names; it goes at exit, after everything
// made later (the temporary folders in it among them).
void holdFoldersUnder(const char* variable, vedtest::Medium medium) {
    static std::vector<std::unique_ptr<vedtest::TemporaryFolder>> folders;
    folders.push_back(std::make_unique<vedtest::TemporaryFolder>("ved-test-run", medium));
    // Others may pass through to what a test opens to them (a program it runs as another user), as they
    // could in the temporary directory itself; they cannot list it.
    std::error_code ignored;
    std::filesystem::permissions(
        folders.back()->path(),
        std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
        ignored);
    setenv(variable, folders.back()->path().c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    vedtest::clearSystemVariables();
    holdFoldersUnder("TMPDIR", vedtest::Medium::disk);
    holdFoldersUnder(vedtest::kMemoryFolderVariable, vedtest::Medium::memory);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    foundation::RunLoop::setRealTimeLimit(vedtest::kHangSeconds);
    const foundation::ScopedOverride readAgainAtOnce(foundation::readAgainWaitForTesting(),
                                                     std::chrono::milliseconds(0));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
