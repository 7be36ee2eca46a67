/*
 * Drives the push gateway client over real loopback sockets, from registering a device token to
 * receiving payloads. The address goes in through an environment variable, which each test sets
 * before it registers a token. Payloads come back on the client's thread and are gathered under a
 * lock, so the tests wait for them with a time limit. One test replaces the gateway helper with a
 * bare listening socket to send lines that the client must reject.
 */
#include "platform/uikit/PushGatewayClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Log.h"
#include "testing/Patience.h"
#include "testing/PushGateway.h"
#include "testing/ScopedEnvironment.h"

namespace vedtest {
namespace {

using namespace ::uikit;

using foundation::Dictionary;
using foundation::Value;

// Collects what the client hands over, from its thread.
class Received {
public:
    // The returned function captures this object by pointer, so the object must outlive the
    // client's use of it.
    PushGatewayClient::Receiver receiver() {
        return [this](const Dictionary& payload) {
            dispatch::MutexLock lock(mutex_);
            payloads_.push_back(payload);
            arrived_.notify_all();
        };
    }
    // Returns a copy of everything received once at least count payloads are there, or whatever
    // has come when the time runs out. A timeout is not reported, so callers check the size or the
    // contents.
    std::vector<Dictionary> waitFor(size_t count) {
        dispatch::MutexLock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::duration<double>(vedtest::kHangSeconds),
                          [&] { return payloads_.size() >= count; });
        return payloads_;
    }

private:
    dispatch::Mutex mutex_;
    dispatch::Condition arrived_;
    std::vector<Dictionary> payloads_;
};

class PushGatewayClientTest : public ::testing::Test {
protected:
    void SetUp() override { PushGatewayClient::setReceiver(received.receiver()); }
    // GoogleTest calls this before the fixture's members are destroyed, so the client is reset
    // while the receiver's target still exists.
    void TearDown() override { PushGatewayClient::resetForTesting(); }

    void pointAt(const std::string& address) { environment.set(PushGatewayClient::kEnvironmentVariable, address); }

    Received received;
    vedtest::ScopedEnvironment environment;
};

TEST_F(PushGatewayClientTest, RegistersTheTokenAndHandsOverPushes) {
    vedtest::PushGateway gateway;
    ASSERT_TRUE(gateway.start());
    pointAt(gateway.address());

    // Tokens travel as lowercase hex with two digits a byte, so 0x00 0xAB becomes "00ab" and the
    // leading zero byte is kept.
    PushGatewayClient::registerDeviceToken({0x00, 0xAB});
    ASSERT_TRUE(vedtest::waitUntil([&] { return gateway.registeredTokens() == std::vector<std::string>{"00ab"}; }));
    ASSERT_TRUE(gateway.push("00ab", {{"type", Value("attestation-ssn")}, {"id", Value("7")}}));
    auto payloads = received.waitFor(1);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], (Dictionary{{"type", Value("attestation-ssn")}, {"id", Value("7")}}));

    // The same token keeps its connection (the gateway would drop a second one); another replaces it.
    PushGatewayClient::registerDeviceToken({0x00, 0xAB});
    EXPECT_TRUE(gateway.push("00ab", {{"n", Value(2)}}));
    EXPECT_EQ(received.waitFor(2).size(), 2u);
    // The wait below compares the whole list, so it ends only when "00ab" has gone as well as "01"
    // having arrived.
    PushGatewayClient::registerDeviceToken({0x01});
    EXPECT_TRUE(vedtest::waitUntil([&] { return gateway.registeredTokens() == std::vector<std::string>{"01"}; }));
    EXPECT_TRUE(PushGatewayClient::isConnected());
}

TEST_F(PushGatewayClientTest, WithoutAGatewayNothingConnects) {
    environment.set(PushGatewayClient::kEnvironmentVariable, std::nullopt);
    PushGatewayClient::registerDeviceToken({0x01});
    EXPECT_FALSE(PushGatewayClient::isConnected());

    // Starting and then stopping a gateway yields a well-formed address on which nothing listens
    // any more.
    vedtest::PushGateway closed;
    ASSERT_TRUE(closed.start());
    pointAt(closed.address());
    closed.stop();
    foundation::LogCapture log;
    PushGatewayClient::registerDeviceToken({0x01});
    EXPECT_FALSE(PushGatewayClient::isConnected());
    EXPECT_TRUE(log.contains("cannot be reached"));
}

TEST_F(PushGatewayClientTest, LinesThatAreNoPushAreSkippedAndAnOverlongOneEndsTheConnection) {
    // The address is zero-initialised, so the port is 0 and the system picks a free one;
    // getsockname then reads back which one it was.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    pointAt("localhost:" + std::to_string(ntohs(address.sin_port)));

    foundation::LogCapture log;
    PushGatewayClient::registerDeviceToken({0xFF});
    // The system completes the connection from the listen backlog, so the client can connect on
    // this same thread before accept is called.
    int device = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(device, 0);
    // Zero-filled and read one byte short of its size, so the text is always terminated for the
    // string comparison.
    char registration[32] = {};
    ASSERT_GT(::recv(device, registration, sizeof registration - 1, 0), 0);
    EXPECT_STREQ(registration, "register ff\n");

    // Two complete lines that are not JSON objects, one that is, and then a run of ten bytes over
    // the limit with no line break to end it. Only the object may reach the receiver.
    std::string lines = "not json\n[1]\n{\"a\":1}\n" + std::string(PushGatewayClient::kMaxLineLength + 10, 'x');
    // The client may hang up before the last bytes are taken, so the send's result does not matter.
    (void)::send(device, lines.data(), lines.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(vedtest::waitUntil([] { return !PushGatewayClient::isConnected(); }));
    auto payloads = received.waitFor(1);
    EXPECT_EQ(payloads, (std::vector<Dictionary>{Dictionary{{"a", Value(1)}}}));
    EXPECT_TRUE(log.contains("not a JSON object"));
    EXPECT_TRUE(log.contains("ends the connection"));
    ::close(device);
    ::close(listener);
}

}  // namespace
}  // namespace vedtest
