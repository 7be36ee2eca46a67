// End to end: the SDK host configures from a bundle and the loopback "/log" fake
// receives the configuration report.

#include <csignal>

#include "Vediriri/Core/VEDOptions.h"
#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "diagnostics/tests/LedgerTestSupport.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/UnreachableEndpoints.h"

namespace {

using foundation::Data;

class EndToEndTest : public vedtest::ledger::LedgerFixture {};

TEST_F(EndToEndTest, HostUploadsTheConfigurationReport) {
    vedtest::FakeHttpServer server;
    ASSERT_TRUE(server.start());
    server.route("POST", "/log", vedtest::FakeReply::withBody(200, "", "text/plain"));
    writeInfoPlist({{"CFBundleIdentifier", "com.example.host"}, {"MinimumOSVersion", "12.1"}});
    foundation::Error error;
    ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist",
                                                         {{"VAZURU_APP_ID", "1:123:ios:abc"},
                                                          {"BUNDLE_ID", "com.example.host"},
                                                          {"API_KEY", "key"},
                                                          {"VUR_SENDER_ID", "123"}},
                                                         &error));

    // The host runs until the report has come, however long a loaded machine takes to send it; the other services
    // it may reach are on a closed loopback port.
    const std::string input = temporaryPath() + "/host.in", output = temporaryPath() + "/host.out",
                      errors = temporaryPath() + "/host.err";
    ASSERT_TRUE(foundation::FileManager::writeAtomically(input, ""));
    vedtest::Program host({VED_SDK_HOST, "--bundle", bundlePath(), "--seconds", std::to_string(vedtest::kHangSeconds),
                           "--ledger-url", server.baseURL() + "/log"},
                          vedtest::hostEnvironment(temporaryPath() + "/host-container"), input, output, errors);
    ASSERT_TRUE(server.waitForRequests(1, vedtest::kHangSeconds)) << vedtest::contentsOf(errors);
    // The report may leave before the host's main thread has printed that configure returned.
    EXPECT_TRUE(vedtest::waitUntil([&] { return !vedtest::contentsOf(output).empty(); }))
        << vedtest::contentsOf(errors);
    EXPECT_TRUE(host.kill(SIGKILL));
    const std::string printedText = vedtest::contentsOf(output) + vedtest::contentsOf(errors);
    EXPECT_EQ(vedtest::contentsOf(output), "configured\n") << printedText;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << printedText;
    EXPECT_EQ(requests[0].path, "/log");
    auto logRequest = LDGPBLogRequest::initWithBuffer(Data(requests[0].body.begin(), requests[0].body.end()));
    ASSERT_TRUE(logRequest);
    EXPECT_EQ(NANOGetInt32(logRequest, 3), 137);
    auto files = NANOGetArray(logRequest, 7);
    ASSERT_TRUE(files && files->size() == 1 && files->at(0).data());
    auto records = vedtest::ledger::readRecords(*files->at(0).data());
    ASSERT_EQ(records.size(), 1u);
    auto event = LDGPBLogEvent::initWithBuffer(records[0]);
    ASSERT_TRUE(event);
    auto payload = NANOGetBytes(event, 8);
    ASSERT_TRUE(payload);
    auto report = VEDPBICoreConfiguration::initWithBuffer(*payload);
    ASSERT_TRUE(report);

    EXPECT_EQ(NANOGetInt32(report, 1), 1);  // a configuration report
    EXPECT_EQ(NANOGetString(report, 3), VEDOptions().libraryVersionID());
    ASSERT_TRUE(NANOGetString(report, 29));
    EXPECT_NE(NANOGetString(report, 29)->find(std::string("ved-ios/") + VEDCoreVersionString), std::string::npos);
    // Of the SDK libraries the host links, cloud messaging (17) is the one the report names.
    EXPECT_EQ(NANOGetArray(report, 9), foundation::Array{foundation::Value(int64_t(17))});
    EXPECT_EQ(NANOGetString(report, 15), "1:123:ios:abc");
    EXPECT_EQ(NANOGetString(report, 17), "com.example.host");
    EXPECT_EQ(NANOGetString(report, 20), "12.1");
    EXPECT_TRUE(NANOGetBool(report, 22));  // options from the default configuration file
}

}  // namespace
