// End to end: the SDK host configures from a bundle against the loopback "/checkin" and
// "/register" fakes and prints the instance ID and the default token; an APNs token
// handed to it leads to a new registration that carries the token.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/tests/FacadeFixture.h"
#include "platform/foundation/FileManager.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ScopedEnvironment.h"
#include "testing/UnreachableEndpoints.h"

namespace {

class EndToEnd : public vedtest::instanceid::FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        foundation::Error error;
        ASSERT_TRUE(foundation::FileManager::writeDictionary(
            bundlePath() + "/VazuruService-Info.plist",
            {{kVEDVazuruAppID, vedtest::instanceid::kAppID}, {kVEDVURSenderID, vedtest::instanceid::kSenderID}},
            &error));
        // The host runs on the real clock: credentials checked in now stay valid.
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
        checkinServer.replyWithCredentials(4000123456789, 9000987654321, now.count());
    }

    // Starts the host with the fakes and these arguments.
    std::unique_ptr<vedtest::Program> startHost(const std::vector<std::string>& extraArguments) {
        std::vector<std::string> arguments{VED_SDK_HOST,
                                           "--configure",
                                           bundlePath(),
                                           "--checkin-url",
                                           checkinServer.checkinURL(),
                                           "--register-url",
                                           server.registerURL(),
                                           "--ledger-url",
                                           checkinServer.baseURL() + "/log",
                                           "--seconds",
                                           "0"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        auto host =
            std::make_unique<vedtest::Program>(arguments, vedtest::hostEnvironment(temporaryPath() + "/host-container"),
                                               "/dev/null", hostOutput(), hostErrors());
        EXPECT_TRUE(host->started());
        return host;
    }
    // Runs the host to its end, waiting as long as a loaded machine needs for the answers;
    // answers its standard output.
    std::string runHost(std::vector<std::string> extraArguments, int expectedStatus = 0) {
        extraArguments.insert(extraArguments.end(), {"--wait", std::to_string(vedtest::kHangSeconds)});
        auto host = startHost(extraArguments);
        auto status = host->waitForExit(vedtest::kHangSeconds);
        EXPECT_EQ(status, expectedStatus) << vedtest::contentsOf(hostOutput()) << vedtest::contentsOf(hostErrors());
        return vedtest::contentsOf(hostOutput());
    }
    std::string hostOutput() const { return temporaryPath() + "/host.out"; }
    std::string hostErrors() const { return temporaryPath() + "/host.err"; }

    static std::vector<std::string> printed(const std::string& output, const std::string& label) {
        std::vector<std::string> values;
        std::regex line("^" + label + ": (.*)$", std::regex::multiline);
        for (auto match = std::sregex_iterator(output.begin(), output.end(), line); match != std::sregex_iterator();
             ++match) {
            values.push_back((*match)[1]);
        }
        return values;
    }
};

TEST_F(EndToEnd, TheHostPrintsTheInstanceIDAndTheDefaultToken) {
    const std::string output = runHost({});
    auto instanceIDs = printed(output, "instance ID");
    ASSERT_EQ(instanceIDs.size(), 1u) << output;
    EXPECT_TRUE(std::regex_match(instanceIDs[0], std::regex("[A-Za-z0-9_-]{11}"))) << output;
    EXPECT_EQ(printed(output, "default token"), std::vector<std::string>{vedtest::instanceid::kToken}) << output;

    EXPECT_GE(checkinServer.requestCount(), 1u);
    ASSERT_EQ(server.requestCount(), 1u);
    auto registration = server.requests()[0];
    EXPECT_EQ(registration.field("sender"), vedtest::instanceid::kSenderID);
    EXPECT_EQ(registration.field("X-scope"), "*");
    EXPECT_EQ(registration.field("appid"), instanceIDs[0]);
    EXPECT_FALSE(registration.hasField("apns_token"));
    // The library registered itself with the core when the host was loaded.
    EXPECT_NE(registration.request.header("X-vediriri-client").value_or("").find("ved-iid/4.2.2"), std::string::npos);
}

TEST_F(EndToEnd, AnAPNsTokenGivenToTheHostIsRegisteredWithANewFetch) {
    server.enqueueLines({{"token", vedtest::instanceid::kToken}});
    server.replyWithLines({{"token", "token-with-apns"}});
    const std::string output = runHost({"--apns-token", "0a0b0c", "--apns-type", "2"});

    auto instanceIDs = printed(output, "instance ID");
    ASSERT_EQ(instanceIDs.size(), 2u) << output;
    EXPECT_EQ(instanceIDs[0], instanceIDs[1]);
    EXPECT_EQ(printed(output, "default token"),
              (std::vector<std::string>{vedtest::instanceid::kToken, "token-with-apns"}))
        << output;

    auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_FALSE(requests[0].hasField("apns_token"));
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].field("apns_token"), "p_0a0b0c") << i;
        EXPECT_EQ(requests[i].field("sender"), vedtest::instanceid::kSenderID) << i;
    }
}

TEST_F(EndToEnd, AnAnswerAfterTheHostGaveUpWaitingIsPrintedSafely) {
    // The check-in answer is held until the host has given up waiting for the instance ID.
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const foundation::Value credentials(
        vedtest::FakeCheckinServer::credentialsReply(4000123456789, 9000987654321, now.count()));
    checkinServer.reply(vedtest::FakeReply::withBody(200, credentials.toJSON().value_or("")).heldUntilReleased());
    // A sanitized host reports a write into a returned function's frame, and ends there.
    vedtest::ScopedEnvironment environment;
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    environment.set("ASAN_OPTIONS",
                    std::string(sanitizerOptions ? sanitizerOptions : "") + ":detect_stack_use_after_return=1");

    auto host = startHost({"--wait", "0.5", "--seconds", std::to_string(vedtest::kHangSeconds)});
    ASSERT_TRUE(vedtest::waitForText(hostOutput(), "no instance ID came", vedtest::kHangSeconds))
        << vedtest::contentsOf(hostOutput()) << vedtest::contentsOf(hostErrors());
    checkinServer.releaseHeldReplies();
    // The answer that comes now is printed by the handler the wait left behind, and the host runs on.
    ASSERT_TRUE(vedtest::waitForText(hostOutput(), "instance ID: ", vedtest::kHangSeconds))
        << vedtest::contentsOf(hostOutput()) << vedtest::contentsOf(hostErrors());
    EXPECT_EQ(host->signal(SIGTERM, vedtest::kHangSeconds), 128 + SIGTERM)
        << vedtest::contentsOf(hostOutput()) << vedtest::contentsOf(hostErrors());
    const std::string output = vedtest::contentsOf(hostOutput());
    EXPECT_LT(output.find("no instance ID came"), output.find("instance ID: ")) << output;
}

}  // namespace
