// The secure socket over real TLS: against the loopback FakeTlsPeer and against
// `openssl s_server`, a peer nobody here wrote.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "Vediriri/Messaging/tests/PlainPeer.h"
#include "platform/time/Clock.h"
#include "testing/FakeTlsPeer.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TestCertificates.h"

namespace vedtest::messaging {
namespace {

using foundation::Data;

const Data kPing = {0x08, 0x01};  // a heartbeat ping with stream ID 1

// Each test starts a peer, calls connectTo and then pumps the main run loop until the delegate has
// recorded the awaited event. The assertions on the log and the bytes come after that wait, since
// connecting only starts the work.
class SecureSocketTlsTest : public MessagingFixture {
protected:
    void SetUp() override {
        MessagingFixture::SetUp();
        // Set before connectTo makes a socket, so that the test authority's certificates are in
        // force for its handshake.
        environment_.set("VED_TLS_CA_FILE", testCertificates().caFile);
        // Another process answers here: wait in real time, on the real clock.
        foundation::Clock::install(std::make_shared<foundation::SystemClock>());
    }
    void connectTo(const std::string& host, uint16_t port) {
        makeSocket();
        socket_->connectToHost(host, port, &foundation::RunLoop::main());
    }

    ScopedEnvironment environment_;
};

TEST_F(SecureSocketTlsTest, ExchangesTheVersionAndFramesWithALoopbackPeer) {
    FakeTlsPeer peer;
    connectTo("localhost", peer.port());
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("connect") == 1; }, kHangSeconds));
    // The peer's stream opens with one version byte, 40, and the first frame follows it directly.
    Data hello{40};
    Data ping = frame(0, kPing);
    hello.insert(hello.end(), ping.begin(), ping.end());
    peer.send(hello, {1, 3});
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 1; }, kHangSeconds));
    EXPECT_EQ(delegate_->frames[0].tag, 0);
    EXPECT_EQ(delegate_->frames[0].data, kPing);

    socket_->sendData(kPing, 1, "");
    // The test sends only one frame, but the socket puts its own version byte ahead of it, so the
    // peer must hold 40 and then the frame with tag 1.
    Data expected{40};
    Data ack = frame(1, kPing);
    expected.insert(expected.end(), ack.begin(), ack.end());
    ASSERT_TRUE(peer.waitForReceived(expected.size(), vedtest::kHangSeconds));
    EXPECT_EQ(peer.received(), expected);
    EXPECT_EQ(delegate_->sent, (std::vector<std::pair<int8_t, std::string>>{{1, ""}}));

    // Dropping the connection from the peer's side must reach the delegate as one disconnect and
    // the log as one message.
    peer.reset();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }, kHangSeconds));
    EXPECT_EQ(messagesWithCode("I-RAZ015007").size(), 1u);
}

// A service that answers without TLS failed the handshake in silence (a debug line): the app's developer saw only
// that messaging never connected. The warning says so, with what the peer sent, escaped as a terminal must get it.
TEST_F(SecureSocketTlsTest, AFailedHandshakeIsAWarningThatShowsWhatThePeerSent) {
    const std::string longAnswer(100, 'a');
    // Each case gives the peer's answer, whether the peer then closes, and how the warning must
    // end. Printable bytes show as they are, a quote or backslash gets a backslash, and others
    // become escapes: ESC shows as \x1b, NUL as \x00. The second answer passes its length, 8,
    // because the NUL inside would otherwise end the string early. Of the 100 letters only 64 are
    // shown, with dots after the closing quote.
    const struct {
        std::string answer;
        bool close;
        std::string says;
    } cases[] = {
        {"HTTP/1.1 400 Bad Request\r\n\r\n", false, "; the peer sent \"HTTP/1.1 400 Bad Request\\r\\n\\r\\n\""},
        {std::string("\x1b[2J\"\\\0\xff", 8), true, "; the peer sent \"\\x1b[2J\\\"\\\\\\x00\\xff\""},
        {longAnswer, false, "; the peer sent \"" + std::string(64, 'a') + "\"..."},
        {"", true, "; the peer sent nothing"},
    };
    for (const auto& [answer, close, says] : cases) {
        SCOPED_TRACE(says);
        // The lambda captures these names because C++17 does not let a lambda capture structured
        // bindings.
        const bool closes = close;
        const std::string& reply = answer;
        // Cleared in each round, so that the single warning demanded below belongs to this case.
        log_.clear();
        PlainPeer peer;
        connectTo("127.0.0.1", peer.port());
        ASSERT_TRUE(pumpInRealTimeUntil([&] { return peer.answer(reply, closes); }));
        ASSERT_TRUE(pumpInRealTimeUntil([&] { return delegate_->count("disconnect") == 1; }));
        EXPECT_EQ(delegate_->count("connect"), 0u);
        const auto warnings = log_.entriesWithCode("I-RAZ015017");
        ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(codes());
        EXPECT_EQ(warnings[0].level, VEDLoggerLevelWarning);
        const std::string& line = warnings[0].message;
        EXPECT_TRUE(line.starts_with("Could not open the connection to the messaging service at 127.0.0.1:" +
                                     std::to_string(peer.port()) + ": TLS handshake failed ("))
            << line;
        EXPECT_TRUE(line.ends_with(says)) << line;
    }
}

// Port 0 in the zeroed address makes the kernel choose a free port, which getsockname reads back.
// The probe is closed before returning so that the server can bind the same port.
uint16_t freeLoopbackPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Whether something listens on 127.0.0.1:port, read from the kernel's table (a probe
// connection would be taken for the client).
bool isListening(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN; a mere connection on the same port has another state and does not
        // count. The heading line matches neither field.
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

TEST_F(SecureSocketTlsTest, TalksToOpensslsServer) {
    namespace fs = std::filesystem;
    const fs::path folder = temporaryPath();
    const fs::path input = folder / "s_server.in";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // Held open to the end of the test, it also keeps the server from reading an end of file on
    // its input.
    int feeder = ::open(input.c_str(), O_RDWR);  // a writer exists, so the server's open does not block
    ASSERT_GE(feeder, 0);
    const uint16_t port = freeLoopbackPort();
    const auto& certificate = testCertificates().localhost;
    // The server sends what it reads from the pipe to its client and writes what the client sends
    // to s_server.out. With -quiet no session details mix into that output, which is compared byte
    // for byte below.
    vedtest::Program server({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                             certificate.certificateFile, "-key", certificate.keyFile, "-quiet"},
                            {}, input, folder / "s_server.out", folder / "s_server.err");
    ASSERT_TRUE(server.started());
    // Connecting before the server listens would be refused.
    ASSERT_TRUE(pumpUntil([&] { return isListening(port); }, kHangSeconds))
        << vedtest::contentsOf(folder / "s_server.err");

    connectTo("127.0.0.1", port);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("connect") == 1; }, kHangSeconds))
        << vedtest::contentsOf(folder / "s_server.err");
    Data hello{40};
    Data ping = frame(0, kPing);
    hello.insert(hello.end(), ping.begin(), ping.end());
    ASSERT_EQ(::write(feeder, hello.data(), hello.size()), ssize_t(hello.size()));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 1; }, kHangSeconds));
    EXPECT_EQ(delegate_->frames[0].data, kPing);

    socket_->sendData(kPing, 0, "");
    // 0x28 is the version byte 40 again. The reply has tag 0 like the ping received, so the same
    // frame bytes serve for both.
    Data expected{0x28};
    expected.insert(expected.end(), ping.begin(), ping.end());
    auto received = [&] {
        std::string text = vedtest::contentsOf(folder / "s_server.out");
        return Data(text.begin(), text.end());
    };
    // Waiting for at least the expected size lets the comparison below catch surplus or wrong
    // bytes too.
    EXPECT_TRUE(pumpUntil([&] { return received().size() >= expected.size(); }, kHangSeconds));
    EXPECT_EQ(received(), expected);
    ::close(feeder);
}

}  // namespace
}  // namespace vedtest::messaging
