// ./dev as a new user meets it: a mistyped label, a label given as its test program's name, and help that comes at
// once. Nothing here configures or builds a tree: each run below ends before that, which its standard error shows
// (every phase of ./dev reports itself there).

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

// Whether the label stands in the text as a word of its own.
bool listsLabel(const std::string& text, const std::string& label) {
    return std::regex_search(text, std::regex("(^|\\s)" + label + "(\\s|$)"));
}

class ToolsDevTest : public ToolsFixture {
protected:
    Run dev(const std::vector<std::string>& arguments) {
        Run result = run((kSourceDir / "dev").string(), arguments);
        EXPECT_EQ(result.errors.find("phase "), std::string::npos) << "configured or built\n" << result.errors;
        return result;
    }
};

// ninja's "unknown target 'vediriri_mesaging_tests'" was all a mistyped label got, and the name it suggested
// failed again ("vediriri_messaging_tests_tests").
TEST_F(ToolsDevTest, AnUnknownLabelIsSaidWithTheLabelsBeforeAnythingIsBuilt) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"test", "vediriri_mesaging"},
                                               {"test", "--tsan", "vediriri_mesaging"},
                                               {"test", "vediriri_mesaging_tests"}}) {
        SCOPED_TRACE(arguments.back());
        Run refused = dev(arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.output, "");
        EXPECT_TRUE(
            refused.errors.starts_with("./dev test: unknown label '" + arguments.back() + "'; the labels are:\n"))
            << refused.errors;
        // Every module with tests, the documents' checks, and no module without tests (platform_time).
        for (const char* label : {"vediriri_messaging", "testing", "app", "platform_foundation", "docs"}) {
            EXPECT_TRUE(listsLabel(refused.errors, label)) << label << refused.errors;
        }
        EXPECT_FALSE(listsLabel(refused.errors, "platform_time")) << refused.errors;
    }
}

TEST_F(ToolsDevTest, HelpNamesTheDocumentsAndTheLabelsAndTheAppsHelpNeedsNoBuild) {
    Run help = dev({"--help"});
    EXPECT_EQ(help.status, 0) << help.errors;
    for (const char* text : {"README.md", "docs/testing.md", "\nTest labels (./dev test <label>):\n  app "}) {
        EXPECT_NE(help.output.find(text), std::string::npos) << text << help.output;
    }
    EXPECT_TRUE(listsLabel(help.output, "vediriri_messaging")) << help.output;

    // The app's own help, as its --help prints it, after ./dev run's lines: `./dev run --help` built the app first.
    const std::string appHelp = contentsOf(kSourceDir / "app" / "Terminal" / "help.txt");
    ASSERT_TRUE(appHelp.starts_with("usage: verification-app ")) << appHelp;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"run", "--help"}, {"run", "--fresh", "-h"}}) {
        SCOPED_TRACE(arguments.back());
        Run runHelp = dev(arguments);
        EXPECT_EQ(runHelp.status, 0) << runHelp.errors;
        EXPECT_TRUE(runHelp.output.starts_with("  ./dev run [app options]")) << runHelp.output;
        EXPECT_TRUE(runHelp.output.ends_with("\n" + appHelp)) << runHelp.output;
    }
}

}  // namespace
}  // namespace vedtest
