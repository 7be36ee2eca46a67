// End to end: the SDK host uses cloud messaging against the loopback services program as an
// app would: the direct channel's login, data messages both ways, topics, an upstream
// message that outlives a killed host, and pushes from a loopback push gateway.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/Messaging/tests/PlainPeer.h"
#include "platform/foundation/FileManager.h"
#include "testing/AppFixture.h"
#include "testing/LogCut.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ProgramIO.h"
#include "testing/PushGateway.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::messaging {
namespace {

constexpr uint64_t kDeviceID = 4000123456789;
constexpr uint64_t kSecretToken = 9000987654321;
// Sanitized programs start slowly on a loaded machine. The host, too, waits that long to
// connect (--wait) and for the work its input asked for (--seconds).
constexpr double kProgramWait = vedtest::kHangSeconds;
const std::string kProgramWaitText = std::to_string(kProgramWait);

size_t occurrences(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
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
    }
    void TearDown() override {
        host_.reset();
        servers_.reset();
        AppFixture::TearDown();
    }

    fs::path path(const std::string& name) const { return fs::path(temporaryPath()) / name; }
    fs::path framesDir() const { return path("frames"); }
    // The current run's files ("servers-1.out", "host-2.out", ...).
    fs::path serversOut() const { return path("servers-" + std::to_string(serverRuns_) + ".out"); }
    fs::path hostOut() const { return path("host-" + std::to_string(hostRuns_) + ".out"); }

    void startServers(const std::vector<std::string>& options = {}) {
        servers_.reset();
        ++serverRuns_;
        const std::string run = std::to_string(serverRuns_);
        const fs::path envFile = path("servers-" + run + ".env");
        std::vector<std::string> arguments{VED_FAKE_SDK_SERVERS, "--env-file", envFile, "--frames-dir", framesDir()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        serversInput_.emplace(path("servers-" + run + ".in"));
        servers_.emplace(arguments, std::map<std::string, std::string>{}, serversInput_->path(), serversOut(),
                         path("servers-" + run + ".err"));
        ASSERT_TRUE(servers_->started());
        ASSERT_TRUE(waitForText(envFile, "VED_TLS_CA_FILE=", kProgramWait)) << report();
        std::istringstream lines(contentsOf(envFile));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) environment_[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    // Starts the host (the container is the same for every run) and waits for the channel. Its
    // input is a pipe the test writes (hostInput_), or the file given.
    void startHost(std::map<std::string, std::string> variables = {}, const std::optional<fs::path>& input = {}) {
        host_.reset();
        ++hostRuns_;
        const std::string run = std::to_string(hostRuns_);
        variables["VED_CONTAINER"] = path("host-container");
        for (const char* name : {"RAZ_MCS_HOST", "RAZ_SERVER_ENDPOINT", "VED_TLS_CA_FILE", "VED_LOG_UPLOAD_URL"}) {
            variables[name] = environment_[name];
        }
        hostInput_.emplace(path("host-" + run + ".in"));
        host_.emplace(std::vector<std::string>{VED_SDK_HOST, "--bundle", bundlePath(), "--messaging", "--checkin-url",
                                               environment_["VED_CHECKIN_URL"], "--register-url",
                                               environment_["VED_REGISTER_URL"], "--wait", kProgramWaitText,
                                               "--seconds", kProgramWaitText},
                      variables, input.value_or(hostInput_->path()), hostOut(), path("host-" + run + ".err"));
        ASSERT_TRUE(host_->started());
        ASSERT_TRUE(waitForText(hostOut(), "messaging connected", kProgramWait)) << report();
    }
    std::string report() const {
        return "host:\n" + contentsOf(hostOut()) + contentsOf(path("host-" + std::to_string(hostRuns_) + ".err")) +
               "\nservers:\n" + contentsOf(serversOut()) +
               contentsOf(path("servers-" + std::to_string(serverRuns_) + ".err"));
    }
    fs::path storePath() const {
        return path("host-container") / "Library/Application Support/Vazuru/VediririMessaging/rmq2.sqlite";
    }
    // What sqlite3 prints for the query on the host's reliable store (or another file).
    std::string queryStore(const std::string& query, const fs::path& database = {}) const {
        Program sqlite({"/usr/bin/sqlite3", database.empty() ? storePath() : database, query}, {}, "/dev/null",
                       path("sqlite.out"), path("sqlite.err"));
        EXPECT_EQ(sqlite.waitForExit(kProgramWait), 0) << contentsOf(path("sqlite.err"));
        return contentsOf(path("sqlite.out"));
    }
    // The rows of the host's reliable store's upstream table: their IDs.
    std::string storedUpstreamIDs() const { return queryStore("SELECT rmq_id FROM outgoingRmqMessages"); }
    // The device token the host registered with the gateway; empty (and a failure) when none came.
    std::string registeredPushToken(const PushGateway& gateway) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kProgramWait);
        while (gateway.registeredTokens().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(gateway.registeredTokens().size(), 1u) << report();
        return gateway.registeredTokens().empty() ? std::string() : gateway.registeredTokens()[0];
    }

    std::map<std::string, std::string> environment_;
    int serverRuns_ = 0;
    int hostRuns_ = 0;
    std::optional<InputPipe> serversInput_;
    std::optional<InputPipe> hostInput_;
    std::optional<Program> servers_;
    std::optional<Program> host_;
};

TEST_F(MessagingEndToEnd, TheHostOpensTheDirectChannelWithTheCheckedInDevicesLogin) {
    startServers();
    startHost();
    EXPECT_NE(contentsOf(hostOut()).find("messaging token "), std::string::npos) << report();

    std::ostringstream hexadecimal;
    hexadecimal << std::hex << kDeviceID;
    const std::string deviceID = "android-" + hexadecimal.str();
    EXPECT_TRUE(waitForText(
        serversOut(),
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

TEST_F(MessagingEndToEnd, MessagesGoBothWaysAndTopicsReachTheTopicEndpoint) {
    startServers();
    startHost();
    ASSERT_TRUE(serversInput_->writeLine("send b=2 a=1"));
    ASSERT_TRUE(
        waitForText(hostOut(), "message fake-1 {\"a\":\"1\",\"b\":\"2\",\"from\":\"123456789\"}\n", kProgramWait))
        << report();

    ASSERT_TRUE(hostInput_->writeLine("send 123456789@example.com u1 60 k=v"));
    ASSERT_TRUE(waitForText(hostOut(), "send-success u1\n", kProgramWait)) << report();
    const std::string servers = contentsOf(serversOut());
    EXPECT_TRUE(std::regex_search(
        servers, std::regex("mcs upstream id=u1 persistent_id=\\d+ to=123456789@example.com ttl=60\n")))
        << report();

    ASSERT_TRUE(hostInput_->writeLine("subscribe news"));
    ASSERT_TRUE(waitForText(hostOut(), "topic subscribe /topics/news ok\n", kProgramWait)) << report();
    // The services program reports what its endpoint saw at its next look.
    EXPECT_TRUE(waitForText(serversOut(), "topic subscribe /topics/news\n", kProgramWait)) << report();
    ASSERT_TRUE(hostInput_->writeLine("quit"));
    EXPECT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    EXPECT_EQ(occurrences(contentsOf(hostOut()), "message fake-1 "), 1u) << report();
}

TEST_F(MessagingEndToEnd, AnUpstreamMessageOutlivesAKilledHostAndIsSentOnceByTheNext) {
    startServers({"--hold-acks"});
    startHost();
    ASSERT_TRUE(serversInput_->writeLine("send a=1"));
    ASSERT_TRUE(waitForText(hostOut(), "message fake-1 ", kProgramWait)) << report();
    ASSERT_TRUE(hostInput_->writeLine("send 123456789@example.com m1 600 k=v"));
    ASSERT_TRUE(waitForText(serversOut(), "mcs upstream id=m1 ", kProgramWait)) << report();
    std::smatch upstream;
    const std::string firstServers = contentsOf(serversOut());
    ASSERT_TRUE(std::regex_search(firstServers, upstream, std::regex("mcs upstream id=m1 persistent_id=(\\d+) ")));
    const std::string rmqID = upstream[1];
    ASSERT_TRUE(host_->kill(SIGKILL));
    EXPECT_EQ(storedUpstreamIDs(), rmqID + "\n");

    // A new service, which has received nothing: the restarted host sends m1 again, once.
    startServers();
    startHost();
    ASSERT_TRUE(waitForText(hostOut(), "send-success m1\n", kProgramWait)) << report();
    EXPECT_NE(contentsOf(serversOut()).find("received_persistent_ids=fake-1\n"), std::string::npos) << report();
    EXPECT_EQ(occurrences(contentsOf(serversOut()), "mcs upstream id=m1 "), 1u) << report();
    ASSERT_TRUE(hostInput_->writeLine("quit"));
    EXPECT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    EXPECT_EQ(storedUpstreamIDs(), "");

    // A third start has nothing to send: by the time a topic round trip is done after its
    // login, the service's acknowledgement has long been answered.
    startHost();
    ASSERT_TRUE(hostInput_->writeLine("subscribe news"));
    ASSERT_TRUE(waitForText(hostOut(), "topic subscribe /topics/news ok\n", kProgramWait)) << report();
    EXPECT_EQ(occurrences(contentsOf(serversOut()), "mcs upstream "), 1u) << report();
}

// Killed while thousands of upstream messages wait for the service's confirmation, the host
// has stored every one whose send call returned ("queued"). The next run connects to the same
// service, which may still have frames of the killed run to answer (those answers must never
// reach the new connection), sends what is still stored and, its input ended at once, ends only
// once all of it is confirmed. The service holds its confirmations while the first host runs: a
// fast host on a slow machine could otherwise have everything confirmed before the kill lands.
TEST_F(MessagingEndToEnd, AHostKilledWithThousandsUnconfirmedReconnectsAndDrainsThemAfterARestart) {
    constexpr int kMessages = 2000;
    startServers({"--hold-acks"});
    {
        std::ofstream input(path("many.in"));
        for (int message = 1; message <= kMessages; ++message) {
            input << "send 123456789@example.com m" << message << " 600 k=v\n";
        }
    }
    startHost({}, path("many.in"));
    ASSERT_TRUE(waitForText(hostOut(), "queued m" + std::to_string(kMessages * 3 / 4) + "\n", kProgramWait))
        << report();
    ASSERT_TRUE(host_->kill(SIGKILL));
    std::vector<std::string> queued;
    std::istringstream lines(contentsOf(hostOut()));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("queued ", 0) == 0) queued.push_back(line.substr(7));
    }
    ASSERT_GE(queued.size(), size_t(kMessages * 3 / 4));
    EXPECT_NE(storedUpstreamIDs(), "");

    ASSERT_TRUE(serversInput_->writeLine("hold-acks off"));
    ASSERT_TRUE(waitForText(serversOut(), "hold-acks off\n", kProgramWait)) << report();
    std::ofstream(path("empty.in")).close();
    startHost({}, path("empty.in"));
    EXPECT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    EXPECT_EQ(storedUpstreamIDs(), "");
    const std::string servers = contentsOf(serversOut());
    for (const auto& id : queued) {
        EXPECT_NE(servers.find("mcs upstream id=" + id + " "), std::string::npos) << id;
    }
}

// The persistent IDs the service received, by message ID, from its output.
std::map<std::string, std::string> upstreamPersistentIDs(const std::string& servers) {
    std::map<std::string, std::string> ids;
    const std::regex upstream("mcs upstream id=(\\S+) persistent_id=(\\d+) ");
    for (auto at = std::sregex_iterator(servers.begin(), servers.end(), upstream); at != std::sregex_iterator(); ++at) {
        ids[(*at)[1]] = (*at)[2];
    }
    return ids;
}

// A power cut after a run whose messages the service all confirmed: the store's log loses the
// second half of its last generation (its commits do not wait for the disk), taking back the
// last messages stored and deleted. The next run's messages go out under persistent IDs the
// service has never received, and each is confirmed.
TEST_F(MessagingEndToEnd, AfterAPowerCutNewMessagesGoOutUnderIdsTheServiceHasNotSeen) {
    constexpr int kMessages = 1000;
    startServers();
    startHost();
    for (int message = 1; message <= kMessages; ++message) {
        ASSERT_TRUE(hostInput_->writeLine("send 123456789@example.com m" + std::to_string(message) + " 600 k=v"));
    }
    ASSERT_TRUE(waitForText(hostOut(), "send-success ", kProgramWait, kMessages)) << report();
    ASSERT_TRUE(host_->kill(SIGKILL));
    // A stream acknowledgement confirms what the host sent before it, which the servers may not
    // have printed yet.
    ASSERT_TRUE(waitForText(serversOut(), "mcs upstream id=m", kProgramWait, kMessages)) << report();
    const auto before = upstreamPersistentIDs(contentsOf(serversOut()));
    ASSERT_EQ(before.size(), size_t(kMessages)) << report();
    std::set<std::string> seen;
    for (const auto& [id, persistentID] : before) seen.insert(persistentID);
    ASSERT_GT(cutLogInItsGeneration(storePath()), 1);

    // The input's end ends the host once every message is confirmed.
    {
        std::ofstream input(path("after.in"));
        for (int message = 1; message <= 20; ++message) {
            input << "send 123456789@example.com n" << message << " 600 k=v\n";
        }
    }
    startHost({}, path("after.in"));
    EXPECT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    EXPECT_EQ(occurrences(contentsOf(hostOut()), "send-success n"), 20u) << report();
    ASSERT_TRUE(waitForText(serversOut(), "mcs upstream id=n", kProgramWait, 20)) << report();
    const auto after = upstreamPersistentIDs(contentsOf(serversOut()));
    for (int message = 1; message <= 20; ++message) {
        const std::string id = "n" + std::to_string(message);
        ASSERT_TRUE(after.contains(id)) << id << "\n" << report();
        EXPECT_FALSE(seen.contains(after.at(id))) << id << " went out under " << after.at(id) << ", already received";
    }
}

// A damaged or hand-edited store: beside the unsent m1 a copy of it under the real ID 1e19, and
// the unsent m2 under the text ID 'zz'. Against a new service each stored message goes once,
// every later send succeeds, and the log names the rows set aside.
TEST_F(MessagingEndToEnd, RowsWithoutAUsableIdBlockNoSendAndEachMessageGoesOnce) {
    startServers({"--hold-acks"});
    startHost();
    std::map<std::string, std::string> persistentIDs;
    for (const std::string id : {"m1", "m2"}) {
        ASSERT_TRUE(hostInput_->writeLine("send 123456789@example.com " + id + " 600 k=v"));
        ASSERT_TRUE(waitForText(serversOut(), "mcs upstream id=" + id + " ", kProgramWait)) << report();
        std::smatch upstream;
        const std::string servers = contentsOf(serversOut());
        ASSERT_TRUE(
            std::regex_search(servers, upstream, std::regex("mcs upstream id=" + id + " persistent_id=(\\d+) ")));
        persistentIDs[id] = upstream[1];
    }
    ASSERT_TRUE(host_->kill(SIGKILL));
    queryStore(
        "INSERT INTO outgoingRmqMessages (rmq_id, type, data) SELECT 1e19, type, data FROM "
        "outgoingRmqMessages WHERE rmq_id = " +
        persistentIDs["m1"] + "; UPDATE outgoingRmqMessages SET rmq_id = 'zz' WHERE rmq_id = " + persistentIDs["m2"] +
        ";");

    // The input's end ends the host once every message, stored or new, is confirmed.
    std::ofstream(path("later.in")) << "send 123456789@example.com m3 600 k=v\nsend 123456789@example.com m4 600 "
                                       "k=v\nsend 123456789@example.com m5 600 k=v\n";
    startServers();
    startHost({}, path("later.in"));
    EXPECT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    const std::string output = contentsOf(hostOut());
    const std::string servers = contentsOf(serversOut());
    for (const char* id : {"m1", "m2", "m3", "m4", "m5"}) {
        EXPECT_EQ(occurrences(output, std::string("send-success ") + id + "\n"), 1u) << id << "\n" << report();
        EXPECT_EQ(occurrences(servers, std::string("mcs upstream id=") + id + " "), 1u) << id << "\n" << report();
    }
    EXPECT_EQ(occurrences(output, "send-error"), 0u) << report();
    const std::string log = contentsOf(path("host-2.err"));
    EXPECT_NE(log.find("rmq_id 1.0e+19"), std::string::npos) << log;
    EXPECT_NE(log.find("rmq_id 'zz'"), std::string::npos) << log;
    EXPECT_EQ(storedUpstreamIDs(), "");
}

// A normal end folds the store's log into its file: a copy of rmq2.sqlite alone (a backup, a
// log lost) still holds the message the service never confirmed.
TEST_F(MessagingEndToEnd, AfterANormalEndTheStoreFileAloneHoldsTheUnconfirmedMessage) {
    startServers({"--hold-acks"});
    startHost();
    ASSERT_TRUE(hostInput_->writeLine("send 123456789@example.com m1 600 k=v"));
    ASSERT_TRUE(waitForText(serversOut(), "mcs upstream id=m1 ", kProgramWait)) << report();
    ASSERT_TRUE(hostInput_->writeLine("quit"));
    EXPECT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    // Looked at before anything else opens the file: the last connection's close would fold the log in too.
    if (fs::exists(storePath().string() + "-wal")) {
        EXPECT_EQ(fs::file_size(storePath().string() + "-wal"), 0u);
    }
    fs::copy_file(storePath(), path("copy.sqlite"));
    const std::string copied = queryStore("SELECT rmq_id FROM outgoingRmqMessages", path("copy.sqlite"));
    EXPECT_NE(copied, "");
    EXPECT_EQ(copied, storedUpstreamIDs());
}

TEST_F(MessagingEndToEnd, PushesReachMessagingBesideTheAppsOwnDelegates) {
    PushGateway gateway;
    ASSERT_TRUE(gateway.start());
    startServers();
    startHost({{"VED_PUSH_GATEWAY", gateway.address()}});
    const std::string token = registeredPushToken(gateway);
    ASSERT_FALSE(token.empty());

    // The silent push goes to the application's delegate, the alert to the centre's.
    ASSERT_TRUE(gateway.push(
        token, {{"aps", foundation::Dictionary{{"content-available", 1}}}, {"vur.message_id", "push-silent"}}));
    ASSERT_TRUE(
        gateway.push(token, {{"aps", foundation::Dictionary{{"alert", "Hello"}}}, {"vur.message_id", "push-alert"}}));
    // Both arrive on the main queue in order, the alert after one more hop through it.
    ASSERT_TRUE(waitForText(hostOut(), "will-present push-alert\n", kProgramWait)) << report();
    ASSERT_TRUE(hostInput_->writeLine("quit"));
    ASSERT_EQ(host_->waitForExit(kProgramWait), 0) << report();

    EXPECT_EQ(occurrences(contentsOf(hostOut()), "will-present "), 1u) << report();
    EXPECT_EQ(queryStore("SELECT rmq_id FROM s2dRmqIds_1 ORDER BY rmq_id"), "push-alert\npush-silent\n");
    EXPECT_EQ(queryStore("SELECT rmq_id, apns_recv, mcs_recv FROM incomingSyncMessages"), "push-silent|1|0\n");
}

TEST_F(MessagingEndToEnd, APushWithALocalStartTimeIsPrintedAsTheLocalNotificationItBecomes) {
    PushGateway gateway;
    ASSERT_TRUE(gateway.start());
    startServers();
    startHost({{"VED_PUSH_GATEWAY", gateway.address()}, {"TZ", "Europe/Berlin"}});
    const std::string token = registeredPushToken(gateway);
    ASSERT_FALSE(token.empty());

    ASSERT_TRUE(gateway.push(token, {{"aps", foundation::Dictionary{{"content-available", 1}}},
                                     {"vur.message_id", "push-later"},
                                     {"vazuru.c.cm.lt_start", "2099-06-01 09:30:00"},
                                     {"vur.notification.body", "Sale\nstarts"}}));
    ASSERT_TRUE(waitForText(hostOut(), "local notification ", kProgramWait)) << report();
    ASSERT_TRUE(hostInput_->writeLine("quit"));
    ASSERT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    EXPECT_NE(contentsOf(hostOut()).find("local notification at 2099-06-01 09:30:00 Europe/Berlin "
                                         "{\"alertBody\":\"Sale\\nstarts\",\"userInfo\":{\"aps\":"),
              std::string::npos)
        << report();
}

// Piped commands, read once the channel is there; the input's end ends the host after their answers.
TEST_F(MessagingEndToEnd, TheEndOfTheInputEndsTheHostOnceWhatItAskedForIsDone) {
    startServers();
    // A message over the size limit is refused at once: it is never said to be queued.
    std::ofstream(path("piped.in")) << "help\nsend\nsend 123456789@example.com e1 soon\nsubscribe\nfrobnicate\n"
                                       "send 123456789@example.com e1 60 k=v\nsubscribe news\n"
                                       "send 123456789@example.com big 60 k="
                                    << std::string(5000, 'x') << "\n";
    std::map<std::string, std::string> variables{{"VED_CONTAINER", path("host-container").string()}};
    for (const char* name : {"RAZ_MCS_HOST", "RAZ_SERVER_ENDPOINT", "VED_TLS_CA_FILE", "VED_CHECKIN_URL",
                             "VED_REGISTER_URL", "VED_LOG_UPLOAD_URL"}) {
        variables[name] = environment_[name];
    }
    ++hostRuns_;
    host_.emplace(std::vector<std::string>{VED_SDK_HOST, "--bundle", bundlePath(), "--messaging", "--wait",
                                           kProgramWaitText, "--seconds", kProgramWaitText},
                  variables, path("piped.in"), hostOut(), path("host-" + std::to_string(hostRuns_) + ".err"));
    EXPECT_EQ(host_->waitForExit(kProgramWait), 0) << report();
    const std::string output = contentsOf(hostOut());
    EXPECT_NE(output.find("commands: send <to> <id> <ttl> [key=value ...] | subscribe <topic> | "
                          "unsubscribe <topic> | help | quit\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(occurrences(output, "refused: send needs <to> <id> <ttl> [key=value ...]\n"), 2u) << output;
    EXPECT_NE(output.find("refused: subscribe needs one <topic>\n"), std::string::npos) << output;
    EXPECT_NE(output.find("unknown command: frobnicate (try help)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("send-success e1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("topic subscribe /topics/news ok\n"), std::string::npos) << output;
    EXPECT_NE(output.find("queued e1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("send-error big 1005\n"), std::string::npos) << output;
    EXPECT_EQ(occurrences(output, "send-error"), 1u) << output;
    EXPECT_EQ(occurrences(output, "queued big"), 0u) << output;
}

TEST_F(MessagingEndToEnd, AHostThatCannotConfigureOrConnectEndsAtOnceSayingWhy) {
    // Nothing listens on the discard port; the host would otherwise run for an hour.
    auto environment = unreachableEndpoints();
    environment["VED_CONTAINER"] = path("host-container").string();
    environment["RAZ_MCS_HOST"] = "127.0.0.1:9";
    Program host({VED_SDK_HOST, "--bundle", bundlePath(), "--messaging", "--wait", "1", "--seconds", "3600"},
                 environment, "/dev/null", path("host.out"), path("host.err"));
    EXPECT_EQ(host.waitForExit(kProgramWait), 3) << contentsOf(path("host.out"));
    EXPECT_NE(contentsOf(path("host.err")).find("sdk-host: messaging did not connect within 1 seconds"),
              std::string::npos)
        << contentsOf(path("host.err"));
    // The wait said what it waits for from its start: it sat silent.
    EXPECT_NE(contentsOf(path("host.out"))
                  .find("configured\nwaiting up to 1 seconds for messaging to connect (check-in service " +
                        environment["VED_CHECKIN_URL"] + ", messaging service 127.0.0.1:9)\n"),
              std::string::npos)
        << contentsOf(path("host.out"));

    foundation::Error error;
    ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist",
                                                         {{kVEDVazuruAppID, "not-an-app-id"}, {kVEDVURSenderID, "1"}},
                                                         &error));
    Program misconfigured({VED_SDK_HOST, "--bundle", bundlePath(), "--messaging", "--seconds", "3600"}, environment,
                          "/dev/null", path("bad.out"), path("bad.err"));
    EXPECT_EQ(misconfigured.waitForExit(kProgramWait), 1) << contentsOf(path("bad.out"));
    EXPECT_NE(contentsOf(path("bad.out")).find("configure raised "), std::string::npos);
    EXPECT_NE(contentsOf(path("bad.err"))
                  .find("sdk-host: configure failed, so the host ends (a valid "
                        "VAZURU_APP_ID reads 1:<project number>:ios:<hexadecimal "
                        "fingerprint>)"),
              std::string::npos)
        << contentsOf(path("bad.err"));
}

// A messaging service that answers without TLS: the host waited in silence and then blamed reachability. The SDK's
// warning now says the handshake failed and what the service sent.
TEST_F(MessagingEndToEnd, AMessagingServiceThatAnswersWithoutTlsIsSaidWithWhatItSent) {
    startServers();
    PlainPeer service;
    host_.emplace(std::vector<std::string>{VED_SDK_HOST, "--bundle", bundlePath(), "--messaging", "--checkin-url",
                                           environment_["VED_CHECKIN_URL"], "--register-url",
                                           environment_["VED_REGISTER_URL"], "--wait", kProgramWaitText},
                  std::map<std::string, std::string>{{"VED_CONTAINER", path("host-container")},
                                                     {"RAZ_MCS_HOST", "127.0.0.1:" + std::to_string(service.port())},
                                                     {"RAZ_SERVER_ENDPOINT", environment_["RAZ_SERVER_ENDPOINT"]},
                                                     {"VED_TLS_CA_FILE", environment_["VED_TLS_CA_FILE"]},
                                                     {"VED_LOG_UPLOAD_URL", environment_["VED_LOG_UPLOAD_URL"]}},
                  "/dev/null", path("host.out"), path("host.err"));
    ASSERT_TRUE(waitUntil([&] { return service.answer("HTTP/1.1 400 Bad Request\r\n\r\n", false); }, kProgramWait))
        << contentsOf(path("host.err"));
    EXPECT_TRUE(waitForText(path("host.err"),
                            "[I-RAZ015017] Could not open the connection to the messaging service at 127.0.0.1:" +
                                std::to_string(service.port()) + ": TLS handshake failed (",
                            kProgramWait))
        << contentsOf(path("host.err"));
    EXPECT_TRUE(
        waitForText(path("host.err"), "; the peer sent \"HTTP/1.1 400 Bad Request\\r\\n\\r\\n\"\n", kProgramWait))
        << contentsOf(path("host.err"));
}

}  // namespace
}  // namespace vedtest::messaging
