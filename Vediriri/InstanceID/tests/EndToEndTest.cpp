// End to end: the SDK host configures from a bundle against the loopback "/checkin" and
// "/register" fakes and prints the instance ID and the default token; an APNs token
// handed to it leads to a new registration that carries the token.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "testing/Program.h"
#include "Vediriri/InstanceID/tests/FacadeFixture.h"
#include "platform/foundation/FileManager.h"
#include "testing/ScopedEnvironment.h"

namespace {

class EndToEnd : public vedtest::instanceid::FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        foundation::Error error;
        ASSERT_TRUE(foundation::FileManager::writeDictionary(
            bundlePath() + "/VazuruService-Info.plist",
            {{kVEDVazuruAppID, vedtest::instanceid::kAppID}, {kVEDVURSenderID, vedtest::instanceid::kSenderID}}, &error));
        // The host runs on the real clock: credentials checked in now stay valid.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        checkinServer.replyWithCredentials(4000123456789, 9000987654321, now.count());
    }

    // Runs the host with the fakes and these arguments; answers its standard output.
    std::string runHost(const std::vector<std::string>& extraArguments, int expectedStatus = 0) {
        std::vector<std::string> arguments{VED_SDK_HOST,      "--configure",   bundlePath(),
                                           "--checkin-url",   checkinServer.checkinURL(),
                                           "--register-url",  server.registerURL(),
                                           "--ledger-url",    checkinServer.baseURL() + "/log",
                                           "--seconds",       "0"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        const std::string output = temporaryPath() + "/host.out";
        const std::string errors = temporaryPath() + "/host.err";
        vedtest::Program host(arguments, {{"VED_CONTAINER", temporaryPath() + "/host-container"}},
                                       "/dev/null", output, errors);
        EXPECT_TRUE(host.started());
        auto status = host.waitForExit(90);
        EXPECT_EQ(status, expectedStatus) << vedtest::contentsOf(output) << vedtest::contentsOf(errors);
        return vedtest::contentsOf(output);
    }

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
    EXPECT_EQ(printed(output, "default token"), (std::vector<std::string>{vedtest::instanceid::kToken, "token-with-apns"}))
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
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    checkinServer.replyWithCredentials(4000123456789, 9000987654321, now.count(), 2.0);
    // A sanitized host reports a write into a returned function's frame.
    vedtest::ScopedEnvironment environment;
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    environment.set("ASAN_OPTIONS",
                    std::string(sanitizerOptions ? sanitizerOptions : "") + ":detect_stack_use_after_return=1");

    const std::string output = runHost({"--wait", "0.5", "--seconds", "5"}, 3);
    const auto gaveUp = output.find("no instance ID came");
    ASSERT_NE(gaveUp, std::string::npos) << output;
    const auto late = output.find("instance ID: ", gaveUp);
    EXPECT_NE(late, std::string::npos) << output;
    EXPECT_NE(output.find("done", late), std::string::npos) << output;
}

}  // namespace
