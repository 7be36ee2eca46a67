// The whole verification round, with the app run as its program: a tester's script is piped
// into verification-app, which sets the three base URLs through the settings screen,
// registers the customer, logs in as the agent with the same number, asks for the SSN check,
// answers the push and sees the check verified. The transcript, with the servers' ports and
// the device token made neutral, must match the golden file beside the script
// (VED_UPDATE_GOLDEN=1 rewrites it instead). The app runs on a virtual clock and the push is
// let go only once the app waits for it, so the transcript is the same on any machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "testing/FakeAppServers.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using vedtest::contentsOf;
using vedtest::Program;

const fs::path kFixtures = fs::path(APP_SOURCE_DIR) / "tests" / "fixtures";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// NAME=VALUE lines.
std::map<std::string, std::string> settingsIn(const std::string& text) {
    std::map<std::string, std::string> settings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (auto equals = line.find('='); equals != std::string::npos)
            settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

class VerificationRoundTest : public ::testing::Test {
protected:
    const vedtest::TemporaryFolder folder_{"verification-round"};
    const fs::path directory = folder_.path();

    // Starts the servers program; their base URLs and gateway once they listen, else nothing (and
    // the test is failed with what the servers wrote).
    std::map<std::string, std::string> startServers(std::optional<Program>& servers) {
        std::ofstream(directory / "empty");
        servers.emplace(std::vector<std::string>{FAKE_APP_SERVERS, "--env-file", (directory / "servers.env").string()},
                        std::map<std::string, std::string>{}, directory / "empty", directory / "servers.log",
                        directory / "servers.err");
        // The file is written whole (its last line the gateway's) before the servers say they are ready.
        if (!vedtest::waitForText(directory / "servers.env", "VED_PUSH_GATEWAY=", vedtest::kHangSeconds)) {
            ADD_FAILURE() << "the servers wrote no push gateway to servers.env within the hang bound:\n"
                          << contentsOf(directory / "servers.env") << contentsOf(directory / "servers.err");
            return {};
        }
        return settingsIn(contentsOf(directory / "servers.env"));
    }
};

TEST_F(VerificationRoundTest, TheSSNCheckIsVerifiedAndTheTranscriptMatchesTheGoldenFile) {
    dispatch::Mutex logMutex;
    std::string log;  // before the servers, which write it until they stop
    vedtest::FakeAppServers servers;
    servers.setLog([&](const std::string& line) {
        dispatch::MutexLock lock(logMutex);
        log += line + "\n";
    });
    servers.holdPushes();
    ASSERT_TRUE(servers.start());
    std::map<std::string, std::string> urls{{"CMURL", servers.callManagerURL()},
                                            {"KernhausURL", servers.centralServiceURL()},
                                            {"TolvaURL", servers.bankURL()}};

    std::string script = contentsOf(kFixtures / "verification-round.script");
    for (const char* name : {"CMURL", "KernhausURL", "TolvaURL"})
        replaceAll(script, std::string("{") + name + "}", urls[name]);
    std::ofstream(directory / "round.script") << script;

    Program app({VERIFICATION_APP, "--container", (directory / "container").string(), "--virtual-clock",
                 "--hang-seconds", std::to_string(vedtest::kHangSeconds)},
                {{"VED_PUSH_GATEWAY", servers.pushGatewayAddress()}}, directory / "round.script",
                directory / "transcript", directory / "app.err");
    ASSERT_TRUE(app.started());
    // The push the SSN check asks for goes once the transcript shows the app waiting for it,
    // and once its device is on the gateway.
    EXPECT_TRUE(vedtest::waitForText(directory / "transcript", "ui| > await push", vedtest::kHangSeconds))
        << contentsOf(directory / "app.err");
    EXPECT_TRUE(vedtest::waitUntil([&] { return !servers.connectedDevices().empty(); }));
    servers.releasePushes();
    auto status = app.waitForExit(vedtest::kHangSeconds);
    ASSERT_TRUE(status) << "the app did not end";
    EXPECT_EQ(*status, 0) << contentsOf(directory / "app.err");

    std::string transcript = contentsOf(directory / "transcript");
    replaceAll(transcript, urls["CMURL"], "{call-manager}");
    replaceAll(transcript, urls["KernhausURL"], "{central-service}");
    replaceAll(transcript, urls["TolvaURL"], "{bank}");
    transcript = std::regex_replace(transcript, std::regex("[0-9a-f]{64}"), "{device-token}");

    const fs::path golden = kFixtures / "verification-round.golden";
    if (const char* update = std::getenv("VED_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(golden) << transcript;
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(transcript, contentsOf(golden));

    // What the servers saw: the registration, the attestation request, the push and the answer.
    servers.stop();
    for (const char* line :
         {"bank POST /customer -> 200", "central-service GET /customer/attestation -> 200",
          "push attestation-ssn delivered", "central-service PUT /notification/response/attestation -> 200"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// The round the README gives, piped after the lines `./dev run` types first, as a tester pastes it.
TEST_F(VerificationRoundTest, TheReadmeRoundRunsPipedWithEveryStepCarriedOut) {
    std::optional<Program> servers;
    auto urls = startServers(servers);
    ASSERT_EQ(urls.size(), 4u) << contentsOf(directory / "servers.err");
    const std::string readme = contentsOf(fs::path(APP_SOURCE_DIR) / ".." / "README.md");
    // The first block of the app's part of "Trying it".
    const size_t intro = readme.find("### The app\n", readme.find("## Trying it\n"));
    ASSERT_NE(intro, std::string::npos);
    const size_t start = readme.find("```\n", intro) + 4;
    const std::string round = readme.substr(start, readme.find("```", start) - start);
    ASSERT_NE(round.find("press Verify\n"), std::string::npos) << round;
    std::ofstream(directory / "round.txt") << "tab Settings\nbackspace CMURLTextField 200\ntype CMURLTextField "
                                           << urls["CMURL"] << "\nbackspace centralURLTextField 200\n"
                                           << "type centralURLTextField " << urls["KernhausURL"]
                                           << "\nbackspace tolvaBankURLTextField 200\ntype tolvaBankURLTextField "
                                           << urls["TolvaURL"] << "\ntap updateURLButton\ntab Customer\n"
                                           << round;

    Program app({VERIFICATION_APP, "--container", (directory / "container").string(), "--hang-seconds",
                 std::to_string(vedtest::kHangSeconds)},
                {{"VED_PUSH_GATEWAY", urls["VED_PUSH_GATEWAY"]}}, directory / "round.txt", directory / "transcript",
                directory / "app.err");
    auto status = app.waitForExit(vedtest::kHangSeconds);
    ASSERT_TRUE(status) << "the app did not end";
    const std::string transcript = contentsOf(directory / "transcript");
    EXPECT_EQ(*status, 0) << transcript << contentsOf(directory / "app.err");
    EXPECT_EQ(transcript.find("refused"), std::string::npos) << transcript;
    EXPECT_NE(
        contentsOf(directory / "servers.log").find("central-service PUT /notification/response/attestation -> 200"),
        std::string::npos);
    // The round ends on the agent tab, where the README says the SSN check now shows verified.
    const size_t lastTab = transcript.rfind("> tab Agent\n");
    ASSERT_NE(lastTab, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("image [ssnVerificationImage] \"checkmark.circle.fill\"", lastTab), std::string::npos)
        << transcript.substr(lastTab);
}

}  // namespace
