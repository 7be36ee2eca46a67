/*
 * Calls terminal::run with hand-built argument lists and checks the runs that end before a session
 * begins. A help request returns 0 and prints the usage on standard output; a wrong option returns
 * 2 and prints a message with the usage on standard error. The callback handed to run stands for
 * the session and sets a flag, so a flag still false proves that the arguments alone ended the
 * run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Terminal/Options.h"
#include "app/Terminal/Terminal.h"

namespace vedtest {
namespace {

TEST(TerminalOptions, HelpPrintsTheUsageAndStartsNothing) {
    char name[] = "verification-app", help[] = "--help";
    // As in main, the list ends with a null pointer that the count of 2 leaves out.
    char* argv[] = {name, help, nullptr};
    std::istringstream input;
    bool started = false;
    ::testing::internal::CaptureStdout();
    // The callback returns 1, so the expected status 0 cannot have come from it.
    const int status = terminal::run(2, argv, input, false, [&] {
        started = true;
        return 1;
    });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(started);
    // What `./dev run --help` prints without a build.
    std::ifstream file(std::filesystem::path(APP_SOURCE_DIR) / "Terminal" / "help.txt");
    std::stringstream helpFile;
    helpFile << file.rdbuf();
    // The comparison is exact, so the built-in usage and help.txt have to change together, down to
    // the last line break.
    EXPECT_EQ(printed, helpFile.str());
}

TEST(TerminalOptions, AWrongOptionIsNamedOnStandardErrorWithTheUsage) {
    const struct {
        std::vector<const char*> words;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus", "value"}, "unknown option --bogus"},
        {{"--container"}, "missing value after --container"},
        {{"--notifications", "maybe"}, "bad value for --notifications: \"maybe\""},
        {{"--device-token", "abc"}, "bad value for --device-token: \"abc\""},
        {{"--hang-seconds", "0"}, "bad value for --hang-seconds: \"0\""},
    };
    for (const auto& [words, says] : cases) {
        SCOPED_TRACE(says);
        std::vector<char*> argv{const_cast<char*>("verification-app")};
        for (const char* word : words) argv.push_back(const_cast<char*>(word));
        argv.push_back(nullptr);
        std::istringstream input;
        bool started = false;
        ::testing::internal::CaptureStderr();
        // The size less one leaves out the closing null: "--bogus value" makes four pointers and a
        // count of 3.
        const int status = terminal::run(int(argv.size() - 1), argv.data(), input, false, [&] {
            started = true;
            return 0;
        });
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_FALSE(started);
        EXPECT_EQ(errors, std::string("verification-app: ") + says + "\n" + terminal::usageText() + "\n");
    }
}

}  // namespace
}  // namespace vedtest
