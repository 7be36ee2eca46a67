// The shell blocks of the README's "Trying it" and of the testing document's sdk-host sections, as a new user
// pastes them, in order, into one shell at the top of the clone. Paths under /tmp move into the test's folder and the
// tools' paths to the tree under test; everything else runs as written. Each line the documents promise in backquotes
// is held to what the run printed.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

// The ```sh blocks of a Markdown text between two headings, in order.
std::string shellBlocks(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from), end = text.find(to, start);
    EXPECT_NE(start, std::string::npos) << from;
    EXPECT_NE(end, std::string::npos) << to;
    std::string blocks;
    for (size_t at = text.find("```sh\n", start); at < end; at = text.find("```sh\n", at)) {
        at += 6;
        const size_t close = text.find("```\n", at);
        blocks += text.substr(at, close - at);
        at = close;
    }
    return blocks;
}

// The text a document quotes in backquotes that starts with `start`.
std::string quoted(const std::string& text, const std::string& start) {
    const size_t at = text.find("`" + start);
    EXPECT_NE(at, std::string::npos) << start;
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('`', at + 1) - at - 1);
}

// Markdown text with each run of white space one space, as it reads.
std::string oneLine(const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), " "); }

class ToolsReadmeTest : public ToolsFixture {
protected:
    // A document's text as pasted here: paths under /tmp in the test's folder, the tools of the tree under test.
    std::string asPasted(std::string text) const {
        text = std::regex_replace(text, std::regex("/tmp/"), tmp.string() + "/");
        return std::regex_replace(text, std::regex("build-asan/testing/tools/"),
                                  fs::absolute(kToolsDir).string() + "/");
    }
    // Runs the script in bash from the top of the clone, in a shell as a user's: no container named, the per-user
    // one in the test's folder. A step that fails stops it, and the fakes started in the background go with it.
    Run runScript(const std::string& script) {
        std::ofstream(directory / "readme.sh")
            << "set -e -o pipefail\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\nunset VED_CONTAINER\n"
            << "cd '" << kSourceDir.string() << "'\n"
            << script;
        return run("/bin/bash", {(directory / "readme.sh").string()}, {{"XDG_DATA_HOME", (tmp / "data").string()}});
    }

    const fs::path tmp = directory / "tmp";
    const std::string readme = contentsOf(kSourceDir / "README.md");
    const std::string testing = contentsOf(kSourceDir / "docs" / "testing.md");
};

TEST_F(ToolsReadmeTest, TheBlocksOfTheReadmeAndOfTheTestingDocumentRunAsPastedAndAFreshContainerStartsFresh) {
    fs::create_directories(tmp);
    // The testing document's blocks come after the README's round, once the servers it ended are gone (as they are
    // by the time a user reads on): the servers of the document's own terminal (started with the README's
    // start_fake, and with the frames written), a host's run of the README's messaging round against them, then the
    // document's blocks.
    const std::string messagingRound = shellBlocks(readme, "### Cloud messaging\n", "### App measurement\n");
    const std::string script =
        shellBlocks(readme, "## Trying it\n", "## Layout\n") + "wait\nstart_fake /tmp/frames-servers.log " +
        quoted(testing, "build-asan/testing/tools/fake-sdk-servers --env-file /tmp/sdk.env --frames-dir") + "\n" +
        quoted(testing, "set -a; . /tmp/sdk.env") + "\n" + messagingRound +
        shellBlocks(testing, "### `sdk-host --messaging`\n", "## Fakes and faults inside the tests\n");
    // The vendor identifier an earlier run left beside each container: a fresh container must not inherit it.
    const std::string earlierVendor = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const char* containers[] = {"try", "try-messaging", "try-measure"};
    for (const std::string container : containers) {
        std::ofstream(tmp / (container + ".identifierForVendor")) << earlierVendor;
    }
    Run pasted = runScript(asPasted(script));
    ASSERT_EQ(pasted.status, 0) << pasted.output << pasted.errors;

    // The lines the documents promise, each quoted in them, each a line the run printed.
    const struct {
        const std::string& document;
        std::string line;
    } promised[] = {
        {readme, "configured"},
        {readme, "default token: fake-registration-token"},
        {readme, "done"},
        {readme, "messaging token fake-registration-token"},
        {readme, "messaging connected"},
        {readme, "queued m1"},
        {readme, "send-success m1"},
        {readme, "topic subscribe /topics/news ok"},
        {readme, "measurement set up"},
        {readme, "config 1: 404"},
        {readme, "upload 1: 204 bundles 3 events 9"},
        {testing, "config 1: 200"},
    };
    for (const auto& [document, line] : promised) {
        EXPECT_NE(oneLine(document).find("`" + line + "`"), std::string::npos) << "not quoted: " << line;
        EXPECT_NE(("\n" + pasted.output).find("\n" + line + "\n"), std::string::npos) << line << pasted.output;
    }
    // The instance ID, the configure's log upload (the later run's, in its three seconds, is not waited for), the
    // bundles' lines, protoc's count of the five level_up events, the stored user property, the raw event (with its
    // parameter) and the login frame protoc decoded, the messaging store's rows.
    for (const char* line :
         {"\ninstance ID: [^ \n]+\n", "\nlog upload [0-9]+ bytes\n", "\n  bundle 1: _f\n",
          "\n  bundle 2: _s _e( level_up){5}\n", "\n  bundle 3: _err\n", "\n5\n", "\nfavorite_food\\|pizza\n",
          "\nparams \\{\n  name: \"score\"\n  int_value: 3\n", "\nid: \"[^\"]+\"\n", "\n[0-9]+\\|[0-9]+\n"}) {
        EXPECT_TRUE(std::regex_search(pasted.output, std::regex(line))) << line << pasted.output;
    }
    for (const std::string container : containers) {
        EXPECT_NE(contentsOf(tmp / (container + ".identifierForVendor")), earlierVendor) << container;
    }
}

// A fake that cannot start (here: its env file is a live fake's) ends the block at once, showing why; the wait for
// its env file went on for ever.
TEST_F(ToolsReadmeTest, AFakeTheMeasurementBlockCannotStartEndsItAtOnceWithTheFakesLog) {
    fs::create_directories(tmp);
    Program holder(
        {(kToolsDir / "fake-measurement-service").string(), "--env-file", (tmp / "measurement.env").string()}, {},
        "/dev/null", directory / "holder.out", directory / "holder.err");
    ASSERT_TRUE(waitForText(directory / "holder.out", "VED_MEASUREMENT_URL=", kHangSeconds))
        << contentsOf(directory / "holder.err");
    const size_t function = readme.find("start_fake() {");
    ASSERT_NE(function, std::string::npos);
    const std::string measurement = shellBlocks(readme, "### App measurement\n", "## Layout\n");
    Run pasted = runScript(asPasted(readme.substr(function, readme.find("\n}\n", function) + 3 - function) +
                                    measurement.substr(0, measurement.find("set -a;"))));
    EXPECT_EQ(pasted.status, 1) << pasted.output << pasted.errors;
    EXPECT_NE(pasted.errors.find("fake-measurement-service: " + (tmp / "measurement.env").string() +
                                 " is in use by process "),
              std::string::npos)
        << pasted.errors;
    EXPECT_NE(pasted.errors.find("fake-measurement-service ended (its log: "), std::string::npos) << pasted.errors;
}

}  // namespace
}  // namespace vedtest
