// The README's blocks as a new user pastes them, in order, into a shell: the bundle folder, the measurement
// section with its uploads and the recipes for looking inside. Paths under /tmp move into the test's folder and
// the tools' paths to the tree under test; everything else runs as written, from the top of the clone. (The
// messaging section's blocks need two terminals; the tools' tests run its steps.)

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

using ToolsReadmeTest = ToolsFixture;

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

TEST_F(ToolsReadmeTest, TheBlocksOfTheMeasurementSectionRunAsPastedAndAFreshContainerStartsFresh) {
    const std::string readme = contentsOf(kSourceDir / "README.md");
    std::string script = shellBlocks(readme, "## A bundle folder for the SDK host", "## Trying cloud messaging") +
                         shellBlocks(readme, "## Trying app measurement", "## Layout");
    const fs::path tmp = directory / "tmp";
    fs::create_directories(tmp);
    script = std::regex_replace(script, std::regex("/tmp/"), tmp.string() + "/");
    script =
        std::regex_replace(script, std::regex("build-asan/testing/tools/"), fs::absolute(kToolsDir).string() + "/");
    // The vendor identifier an earlier run left beside its container: a fresh container must not inherit it.
    const std::string earlierVendor = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    for (const char* left : {"measure.identifierForVendor", "measure-uploads.identifierForVendor"}) {
        std::ofstream(tmp / left) << earlierVendor;
    }
    // A step that fails stops the run; the fakes started in the background go with it.
    std::ofstream(directory / "readme.sh") << "set -e -o pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n"
                                           << "cd '" << kSourceDir.string() << "'\n"
                                           << script;
    Run pasted = run("/bin/bash", {(directory / "readme.sh").string()});
    ASSERT_EQ(pasted.status, 0) << pasted.output << pasted.errors;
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

}  // namespace
}  // namespace vedtest
