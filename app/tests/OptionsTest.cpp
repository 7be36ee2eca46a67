#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/Terminal/Options.h"
#include "app/Terminal/Terminal.h"

namespace vedtest {
namespace {

TEST(TerminalOptions, HelpPrintsTheUsageAndStartsNothing) {
    char name[] = "verification-app", help[] = "--help";
    char* argv[] = {name, help, nullptr};
    std::istringstream input;
    bool started = false;
    ::testing::internal::CaptureStdout();
    const int status = terminal::run(2, argv, input, false, [&] {
        started = true;
        return 1;
    });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(printed, std::string(terminal::usageText()) + "\n");
}

}  // namespace
}  // namespace vedtest
