/*
 * Tests the command-line parser through one helper, which declares a small set of options, runs
 * the parser on a list of words and gathers the status, both output streams and the parsed values.
 * The tests then compare that record for three outcomes: the program may go on, help was asked
 * for, or a word was wrong.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/CommandLine.h"

namespace vedtest {
namespace {

// The initial values are what a test sees for an option that was not given.
struct CommandLineParsed {
    // Empty when the program should go on; otherwise the exit status, 0 after help and 2 after a
    // wrong word.
    std::optional<int> status;
    std::string output, errors;
    bool verbose = false;
    std::string name;
    double seconds = 2;
    std::optional<long long> count;
    std::vector<std::string> operands;
};

// Puts the program's name in front, as in argv. `words` is taken by value, so the caller's list
// stays unchanged.
CommandLineParsed parseCommandLine(std::vector<const char*> words, bool takesOperands = true) {
    CommandLineParsed parsed;
    words.insert(words.begin(), "tool");
    foundation::CommandLine commandLine("tool", "usage: tool [--verbose] [--name TEXT] [--seconds N] [--count N]");
    // Each option is bound to a field of `parsed`, which parse() fills in. The ranges matter to
    // the cases below: 61 seconds and a count of 0 lie just outside them.
    commandLine.flag("--verbose", parsed.verbose)
        .text("--name", parsed.name)
        .number("--seconds", parsed.seconds, 0, 60)
        .integer("--count", parsed.count, 1, 9);
    // Without this call a plain word such as "extra" is an error.
    if (takesOperands) commandLine.operands(parsed.operands);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    parsed.status = commandLine.parse(int(words.size()), words.data());
    parsed.output = ::testing::internal::GetCapturedStdout();
    parsed.errors = ::testing::internal::GetCapturedStderr();
    return parsed;
}

// Ends with a line feed that the usage text given to the parser does not have.
const std::string kCommandLineUsage = "usage: tool [--verbose] [--name TEXT] [--seconds N] [--count N]\n";

TEST(CommandLineTest, ReadsFlagsValuesInBothSpellingsAndOperandsInOrder) {
    // A word with a single dash, such as "-VEDDebugEnabled", counts as an operand and not as an
    // unknown option. Operands may stand between options and keep their order.
    CommandLineParsed parsed =
        parseCommandLine({"-VEDDebugEnabled", "--verbose", "--name", "a b", "first", "--seconds=0.5", "--count", "3"});
    EXPECT_EQ(parsed.status, std::nullopt);
    EXPECT_EQ(parsed.output + parsed.errors, "");
    EXPECT_TRUE(parsed.verbose);
    EXPECT_EQ(parsed.name, "a b");
    EXPECT_EQ(parsed.seconds, 0.5);
    EXPECT_EQ(parsed.count, 3);
    EXPECT_EQ(parsed.operands, (std::vector<std::string>{"-VEDDebugEnabled", "first"}));
}

TEST(CommandLineTest, HelpGoesToStandardOutputWithStatusZeroWhateverFollows) {
    for (const char* help : {"--help", "-h"}) {
        // "--bogus" would be an error by itself, but help is answered before it is reached.
        CommandLineParsed parsed = parseCommandLine({"--verbose", help, "--bogus"});
        EXPECT_EQ(parsed.status, 0);
        EXPECT_EQ(parsed.output, kCommandLineUsage);
        EXPECT_EQ(parsed.errors, "");
    }
}

TEST(CommandLineTest, WrongWordsGoToStandardErrorWithTheUsageAndStatusTwo) {
    // "1x" shows that a number must use up the whole word, "nan" that a range check must not let
    // it through, and "2.5" that an integer option does not round.
    const struct {
        std::vector<const char*> words;
        bool takesOperands;
        const char* says;
    } cases[] = {
        {{"--bogus"}, true, "unknown option --bogus"},
        {{"--bogus=1"}, true, "unknown option --bogus"},
        {{"--name"}, true, "missing value after --name"},
        {{"--name", ""}, true, "bad value for --name: \"\""},
        {{"--seconds", "abc"}, true, "bad value for --seconds: \"abc\""},
        {{"--seconds", "1x"}, true, "bad value for --seconds: \"1x\""},
        {{"--seconds", "nan"}, true, "bad value for --seconds: \"nan\""},
        {{"--seconds", "61"}, true, "bad value for --seconds: \"61\""},
        {{"--count", "2.5"}, true, "bad value for --count: \"2.5\""},
        {{"--count", "0"}, true, "bad value for --count: \"0\""},
        {{"--verbose=yes"}, true, "--verbose takes no value"},
        {{"extra"}, false, "unexpected argument extra"},
    };
    for (const auto& [words, takesOperands, says] : cases) {
        SCOPED_TRACE(says);
        CommandLineParsed parsed = parseCommandLine(words, takesOperands);
        EXPECT_EQ(parsed.status, 2);
        EXPECT_EQ(parsed.output, "");
        EXPECT_EQ(parsed.errors, std::string("tool: ") + says + "\n" + kCommandLineUsage);
    }
}

}  // namespace
}  // namespace vedtest
