// End to end: the SDK host uses cloud messaging against the loopback services program as an
// app would, and the services program keeps what the host sent.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Vediriri/Core/VEDOptions.h"
#include "platform/foundation/FileManager.h"
#include "testing/AppFixture.h"
#include "testing/Program.h"

namespace vedtest::messaging {
namespace {

constexpr uint64_t kDeviceID = 4000123456789;
constexpr uint64_t kSecretToken = 9000987654321;
// Sanitized programs start slowly on a loaded machine.
constexpr double kProgramWait = 60;

// Waits in real time until the file holds `text`; answers whether it does.
bool waitForText(const fs::path& path, const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (contentsOf(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class MessagingEndToEnd : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", "com.example.host"}, {"CFBundleShortVersionString", "1.0"}});
        foundation::Error error;
        ASSERT_TRUE(foundation::FileManager::writeDictionary(
            bundlePath() + "/VazuruService-Info.plist",
            {{kVEDVazuruAppID, "1:123456789:ios:abcdef"}, {kVEDVURSenderID, "123456789"}}, &error));
        const fs::path envFile = path("servers.env");
        servers_.emplace(
            std::vector<std::string>{VED_FAKE_SDK_SERVERS, "--env-file", envFile, "--frames-dir", framesDir()},
            std::map<std::string, std::string>{}, "/dev/null", path("servers.out"), path("servers.err"));
        ASSERT_TRUE(servers_->started());
        ASSERT_TRUE(waitForText(envFile, "VED_TLS_CA_FILE=", kProgramWait)) << contentsOf(path("servers.err"));
        std::istringstream lines(contentsOf(envFile));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) environment_[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    void TearDown() override {
        host_.reset();
        servers_.reset();
        AppFixture::TearDown();
    }

    fs::path path(const std::string& name) const { return fs::path(temporaryPath()) / name; }
    fs::path framesDir() const { return path("frames"); }

    void startHost() {
        std::map<std::string, std::string> variables{{"VED_CONTAINER", path("host-container")}};
        for (const char* name : {"RAZ_MCS_HOST", "RAZ_SERVER_ENDPOINT", "VED_TLS_CA_FILE"}) {
            variables[name] = environment_[name];
        }
        host_.emplace(std::vector<std::string>{VED_SDK_HOST, "--bundle", bundlePath(), "--messaging", "--checkin-url",
                                               environment_["VED_CHECKIN_URL"], "--register-url",
                                               environment_["VED_REGISTER_URL"], "--seconds", "120"},
                      variables, "/dev/null", path("host.out"), path("host.err"));
        ASSERT_TRUE(host_->started());
    }
    std::string report() const {
        return "host:\n" + contentsOf(path("host.out")) + contentsOf(path("host.err")) + "\nservers:\n" +
               contentsOf(path("servers.out")) + contentsOf(path("servers.err"));
    }

    std::map<std::string, std::string> environment_;
    std::optional<Program> servers_;
    std::optional<Program> host_;
};

TEST_F(MessagingEndToEnd, TheHostOpensTheDirectChannelWithTheCheckedInDevicesLogin) {
    startHost();
    ASSERT_TRUE(waitForText(path("host.out"), "messaging connected", kProgramWait)) << report();
    EXPECT_NE(contentsOf(path("host.out")).find("messaging token "), std::string::npos) << report();

    std::ostringstream hexadecimal;
    hexadecimal << std::hex << kDeviceID;
    const std::string deviceID = "android-" + hexadecimal.str();
    EXPECT_TRUE(waitForText(
        path("servers.out"),
        "mcs login user=" + std::to_string(kDeviceID) + " device_id=" + deviceID + " received_persistent_ids=-\n",
        kProgramWait))
        << report();

    std::optional<fs::path> login;
    for (const auto& entry : fs::directory_iterator(framesDir())) {
        const std::string name = entry.path().filename();
        if (name.size() > 6 && name.substr(name.size() - 6) == "-2.bin" && (!login || entry.path() < *login)) {
            login = entry.path();
        }
    }
    ASSERT_TRUE(login) << report();
    Program protoc({VED_PROTOC, "--decode=dazozovuvor.LoginRequest", std::string("-I") + VED_MESSAGING_PROTOS,
                    std::string(VED_MESSAGING_PROTOS) + "/DorevCore.proto"},
                   {}, *login, path("login.txt"), path("protoc.err"));
    ASSERT_EQ(protoc.waitForExit(kProgramWait), 0) << contentsOf(path("protoc.err"));
    const std::string decoded = contentsOf(path("login.txt"));
    for (const std::string& line :
         {std::string("id: \"ios-4.1.1\""), "user: \"" + std::to_string(kDeviceID) + "\"",
          "device_id: \"" + deviceID + "\"", "auth_token: \"" + std::to_string(kSecretToken) + "\"",
          std::string("use_rmq2: true"), std::string("account_id: 1000000")}) {
        EXPECT_NE(decoded.find(line + "\n"), std::string::npos) << line << "\n" << decoded;
    }
}

}  // namespace
}  // namespace vedtest::messaging
