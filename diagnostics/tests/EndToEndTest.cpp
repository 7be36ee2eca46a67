// End to end: the SDK host configures from a bundle and the loopback "/log" fake
// receives the configuration report.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Vediriri/Core/VEDOptions.h"
#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "diagnostics/tests/LedgerTestSupport.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

extern char** environ;

namespace {

using foundation::Data;

// Runs a program with extra environment variables and its output in files; answers its
// exit status, or -1 when it did not end within `timeout` seconds (it is then killed).
int runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& outputPath, double timeout) {
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

    const std::string output = temporaryPath() + "/host.out";
    const int status = runProgram(
        {VED_SDK_HOST, "--bundle", bundlePath(), "--seconds", "1.5", "--ledger-url", server.baseURL() + "/log"},
        {"VED_CONTAINER=" + temporaryPath() + "/host-container"}, output, vedtest::kHangSeconds);
    const Data printed = vedtest::ledger::fileBytes(output);
    const std::string printedText(printed.begin(), printed.end());
    ASSERT_EQ(status, 0) << printedText;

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
