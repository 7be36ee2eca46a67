// The README's blocks as a new user pastes them, in order, into a shell: the bundle folder, the measurement
// section with its uploads and the recipes for looking inside. Paths under /tmp move into the test's folder and
// the tools' paths to the tree under test; everything else runs as written, from the top of the clone. (The
// messaging section's blocks need two terminals; the tools' tests run its steps, and its servers run here, as a
// user who went through that section first may have left them.)

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

// The ```sh blocks between the two headings, in order.
std::string shellBlocks(const std::string& readme, const std::string& from, const std::string& to) {
    const size_t start = readme.find(from), end = readme.find(to, start);
    EXPECT_NE(start, std::string::npos) << from;
    EXPECT_NE(end, std::string::npos) << to;
    std::string blocks;
    for (size_t at = readme.find("```sh\n", start); at < end; at = readme.find("```sh\n", at)) {
        at += 6;
        const size_t close = readme.find("```\n", at);
        blocks += readme.substr(at, close - at);
        at = close;
    }
    return blocks;
}

class ToolsReadmeTest : public ToolsFixture {
protected:
    // A README text as pasted here: paths under /tmp in the test's folder, the tools of the tree under test.
    std::string asPasted(std::string text) const {
        text = std::regex_replace(text, std::regex("/tmp/"), tmp.string() + "/");
        return std::regex_replace(text, std::regex("build-asan/testing/tools/"),
                                  fs::absolute(kToolsDir).string() + "/");
    }
    // The messaging section's servers, started by the README's own line, running until the test ends.
    Program messagingServers() const {
        const std::string readme = contentsOf(kSourceDir / "README.md");
        const std::string start = "build-asan/testing/tools/fake-sdk-servers --env-file /tmp/sdk.env";
        const size_t at = readme.find(start);
        EXPECT_NE(at, std::string::npos);
        std::vector<std::string> words;
        std::istringstream line(asPasted(readme.substr(at, readme.find('\n', at) - at)));
        for (std::string word; line >> word;) words.push_back(word);
        return Program(words, {}, "/dev/null", directory / "messaging.out", directory / "messaging.err");
    }
    // Runs the script of README blocks in bash, from the top of the clone; a step that fails stops it, and the fakes
    // started in the background go with it.
    Run runScript(const std::string& script) {
        std::ofstream(directory / "readme.sh")
            << "set -e -o pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n"
            << "cd '" << kSourceDir.string() << "'\n"
            << script;
        return run("/bin/bash", {(directory / "readme.sh").string()});
    }

    const fs::path tmp = directory / "tmp";
};

TEST_F(ToolsReadmeTest, TheBlocksOfTheMeasurementSectionRunAsPastedAndAFreshContainerStartsFresh) {
    const std::string readme = contentsOf(kSourceDir / "README.md");
    fs::create_directories(tmp);
    const std::string script =
        asPasted(shellBlocks(readme, "## A bundle folder for the SDK host", "## Trying cloud messaging") +
                 shellBlocks(readme, "## Trying app measurement", "## Layout"));
    // The measurement section neither takes nor removes what the messaging section's servers hold: their env file
    // and their frames folder.
    Program servers = messagingServers();
    ASSERT_TRUE(waitForText(directory / "messaging.out", "VED_TLS_CA_FILE=", kHangSeconds))
        << contentsOf(directory / "messaging.err");
    const std::string messagingEnvironment = contentsOf(tmp / "sdk.env");
    // The vendor identifier an earlier run left beside its container: a fresh container must not inherit it.
    const std::string earlierVendor = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    for (const char* left : {"measure.identifierForVendor", "measure-uploads.identifierForVendor"}) {
        std::ofstream(tmp / left) << earlierVendor;
    }
    Run pasted = runScript(script);
    ASSERT_EQ(pasted.status, 0) << pasted.output << pasted.errors;
    EXPECT_EQ(contentsOf(tmp / "sdk.env"), messagingEnvironment);
    for (const char* line : {"level_up|50", "favorite_food|pizza", "config 1: 404", "upload 1: 204 bundles 2 events 4",
                             "  bundle 2: _s _e level_up", "config 1: 200"}) {
        EXPECT_NE(pasted.output.find(std::string("\n") + line + "\n"), std::string::npos) << line << pasted.output;
    }
    // protoc's text of the uploaded batch and of the raw event taken out of SQLite.
    EXPECT_NE(pasted.output.find("bundles {"), std::string::npos) << pasted.output;
    EXPECT_NE(pasted.output.find("name: \"level_up\""), std::string::npos) << pasted.output;
    for (const char* left : {"measure.identifierForVendor", "measure-uploads.identifierForVendor"}) {
        EXPECT_NE(contentsOf(tmp / left), earlierVendor) << left;
    }
}

// A fake that cannot start (here: its env file is a live fake's) ends the block at once, showing why; the wait for
// its env file went on for ever.
TEST_F(ToolsReadmeTest, AFakeTheMeasurementBlockCannotStartEndsItAtOnceWithTheFakesLog) {
    const std::string readme = contentsOf(kSourceDir / "README.md");
    fs::create_directories(tmp);
    Program holder(
        {(kToolsDir / "fake-measurement-service").string(), "--env-file", (tmp / "measurement.env").string()}, {},
        "/dev/null", directory / "holder.out", directory / "holder.err");
    ASSERT_TRUE(waitForText(directory / "holder.out", "VED_MEASUREMENT_URL=", kHangSeconds))
        << contentsOf(directory / "holder.err");
    const std::string blocks = shellBlocks(readme, "## Trying app measurement", "## Layout");
    Run pasted = runScript(asPasted(blocks.substr(0, blocks.find("set -a;"))));
    EXPECT_EQ(pasted.status, 1) << pasted.output << pasted.errors;
    EXPECT_NE(pasted.errors.find("fake-measurement-service: " + (tmp / "measurement.env").string() +
                                 " is in use by process "),
              std::string::npos)
        << pasted.errors;
    EXPECT_NE(pasted.errors.find("fake-measurement-service ended (its log: "), std::string::npos) << pasted.errors;
}

}  // namespace
}  // namespace vedtest
