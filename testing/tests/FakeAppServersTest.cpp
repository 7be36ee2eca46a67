/*
 * Runs the fake bank, central service, call manager and push gateway over real loopback sockets
 * and checks their replies and pushes. A test device first registers its token with the gateway,
 * then the bank ties a phone number to that token; a request to the central service or the call
 * manager for that phone then arrives at the device as one line of JSON. The fixture starts the
 * servers in SetUp, and its helpers make an HTTP client for each service. The last test uses a
 * PushGateway alone, without the HTTP services.
 */
#include "testing/FakeAppServers.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/foundation/Digest.h"
#include "testing/FakeServerSockets.h"
#include "testing/Patience.h"
#include "testing/PushGateway.h"
#include "testing/tests/LoopbackConnection.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

constexpr const char* kPhone = "+15551234567";
constexpr const char* kToken = "00ff10aa";
// The attestation and queue requests are answered with 401 without this header, as the refusal
// cases below show; the customer's answer is accepted without it.
const httplib::Headers kAgentToken{{"Authorization", "Bearer test.token.value"}};

// A device on the push gateway: registers a token and reads pushes line by line.
class Device {
public:
    Device(int port, const std::string& registration) : connection_(port, registration) {}

    bool connected() const { return connection_.connected(); }

    // The next line, without its "\n"; nullopt when the gateway closes, or after a hang.
    std::optional<std::string> readLine() {
        // The limit applies to each wait for more bytes, not to the whole line, so a line that
        // trickles in may take longer in total.
        const int timeoutMilliseconds = int(vedtest::kHangSeconds * 1000);
        for (;;) {
            // Looks in the buffer before the socket: one recv may bring several lines, and what
            // follows the first newline stays for the next call. With "a\nb\n" buffered, this call
            // returns "a" and the next returns "b" without polling.
            if (size_t newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            pollfd polled{connection_.fd(), POLLIN, 0};
            if (::poll(&polled, 1, timeoutMilliseconds) <= 0) return std::nullopt;
            char chunk[1024];
            ssize_t count = ::recv(connection_.fd(), chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative count an error; both end the reading, and an
            // unfinished line stays in the buffer unreported.
            if (count <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(count));
        }
    }

    // Gives nullopt for a closed connection, a hang and a line that isn't a JSON object alike, so
    // a test that fails here doesn't tell which it was.
    std::optional<Dictionary> readPush() {
        auto line = readLine();
        if (!line) return std::nullopt;
        auto value = Value::fromJSON(*line);
        if (!value || !value->dictionary()) return std::nullopt;
        return *value->dictionary();
    }

private:
    vedtest::LoopbackConnection connection_;
    std::string buffer_;
};

// The verification code the bank accepts for a phone: the first six hex digits of the MD5 of the
// number as written, "+" included, in upper case. A digest starting "3fa9c1" would give "3FA9C1".
std::string codeFor(const std::string& phone) {
    std::string hex = foundation::hexDigest(foundation::DigestAlgorithm::MD5, phone).substr(0, 6);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::string registrationBody(const std::string& phone, const std::string& token, const std::string& code) {
    return *Value(Dictionary{{"device_token", Value(token)},
                             {"phone_number", Value(phone)},
                             {"platform", Value("ios")},
                             {"verification_code", Value(code)}})
                .toJSON();
}

int portOf(const std::string& baseURL) { return std::stoi(baseURL.substr(baseURL.rfind(':') + 1)); }

std::string lastWord(const std::string& text) { return text.substr(text.rfind(' ') + 1); }

// The push must hold an "aps" object with an "alert" object in it, as nothing is checked on the
// way. The reference points into the push, which has to outlive it.
const Dictionary& alertOf(const Dictionary& push) { return *push.at("aps").find("alert")->dictionary(); }

class FakeAppServersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(servers.start({}, pushDelay)); }

    httplib::Client bank() { return httplib::Client("127.0.0.1", portOf(servers.bankURL())); }
    httplib::Client central() { return httplib::Client("127.0.0.1", portOf(servers.centralServiceURL())); }
    httplib::Client callManager() { return httplib::Client("127.0.0.1", portOf(servers.callManagerURL())); }
    // The prefix guarantees a colon for portOf to find, whether the address is a port alone or has
    // a host before it.
    int gatewayPort() { return portOf("x:" + servers.pushGatewayAddress()); }

    // A device connected with the token and the customer registered with it.
    std::unique_ptr<Device> registeredDevice(const std::string& phone = kPhone, const std::string& token = kToken) {
        // The device connects first and the bank gets its token second; a push needs both, since
        // the request names a phone and the gateway knows only tokens. The returned device owns
        // the connection, so the test must keep it for as long as it expects pushes.
        auto device = std::make_unique<Device>(gatewayPort(), "register " + token + "\n");
        EXPECT_TRUE(device->connected());
        auto reply = bank().Post("/customer", registrationBody(phone, token, codeFor(phone)), "application/json");
        EXPECT_TRUE(reply && reply->status == 200);
        // The gateway takes the registration on its own thread.
        EXPECT_TRUE(vedtest::waitUntil([&] { return !servers.connectedDevices().empty(); }));
        return device;
    }

    // In seconds, and read once, by SetUp: a derived fixture has to set it in its constructor, as
    // a change made in a test body comes too late.
    double pushDelay = 0;
    vedtest::FakeAppServers servers;
};

TEST_F(FakeAppServersTest, AttestationRequestPushesToTheRegisteredDevice) {
    auto device = registeredDevice();
    struct Case {
        const char* type;
        const char* pushType;
    };
    // Reading each push before the next request ties it to its own case; the pushes share one
    // connection and would otherwise only be told apart by order.
    for (auto [type, pushType] :
         {Case{"SSN", "attestation-ssn"}, Case{"DOB", "attestation-dob"}, Case{"Address", "attestation-address"}}) {
        SCOPED_TRACE(type);
        auto reply = central().Get(std::string("/customer/attestation?id=15551234567&type=") + type +
                                       "&phone_number=%2B15551234567&client=tolvabank",
                                   kAgentToken);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(Value::fromJSON(reply->body));
        auto push = device->readPush();
        ASSERT_TRUE(push);
        EXPECT_EQ(push->at("type"), Value(pushType));
        EXPECT_TRUE(push->at("id").isString());
        EXPECT_EQ(lastWord(*alertOf(*push).at("body").string()), type);
        EXPECT_TRUE(alertOf(*push).at("title").isString());
    }
    auto pushes = servers.pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_NE(pushes[0].payload.at("id"), pushes[1].payload.at("id"));
    EXPECT_TRUE(pushes[2].delivered);
    // The query is recorded decoded: "%2B15551234567" was sent and "+15551234567" is expected. A
    // bare "+" in a query may be read as a space, which is why the requests escape it.
    EXPECT_EQ(servers.requests().back().query.at("phone_number"), kPhone);
}

TEST_F(FakeAppServersTest, FraudNotificationPushesScheduleCallWithTheGivenMinutes) {
    auto device = registeredDevice();
    auto body = Value::fromJSON(R"({"callback_minutes": [-1, 0, 2],
        "customers": [{"id": "15551234567", "phone_number": "+15551234567"}, {"id": "9", "phone_number": "+9"}],
        "title": "Fraud Department", "body": "We will call you.", "webhook_url": "x", "client": "tolvabank"})");
    auto reply = callManager().Post("/queue", kAgentToken, *body->toJSON(), "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    auto push = device->readPush();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->at("type"), Value("schedule-call"));
    // The minutes reach the device exactly as given, -1 and 0 included; neither is dropped or
    // adjusted on the way.
    EXPECT_EQ(push->at("callback_minutes"), *body->find("callback_minutes"));
    EXPECT_EQ(alertOf(*push).at("title"), Value("Fraud Department"));
    EXPECT_EQ(alertOf(*push).at("body"), Value("We will call you."));
    EXPECT_EQ(servers.pushes().size(), 1u);  // the unregistered customer gets nothing
}

class FakeAppServersDelayTest : public FakeAppServersTest {
protected:
    // Runs before SetUp, which passes the delay to the servers.
    FakeAppServersDelayTest() { pushDelay = 0.05; }
};

// Only a lower bound can be checked: a loaded machine may take longer than the delay to
// hand over the reply, so whether the push went before the test looks is not known.
TEST_F(FakeAppServersDelayTest, PushesFollowTheReplyAfterTheDelay) {
    auto device = registeredDevice();
    const auto asked = std::chrono::steady_clock::now();
    auto reply = central().Get("/customer/attestation?type=DOB&phone_number=%2B15551234567", kAgentToken);
    ASSERT_TRUE(reply && reply->status == 200);
    auto push = device->readPush();
    ASSERT_TRUE(push);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::duration<double>(pushDelay));
    EXPECT_EQ(push->at("type"), Value("attestation-dob"));
}

TEST_F(FakeAppServersTest, HeldPushesGoOnlyWhenReleased) {
    auto device = registeredDevice();
    servers.holdPushes();
    auto reply = central().Get("/customer/attestation?type=SSN&phone_number=%2B15551234567", kAgentToken);
    ASSERT_TRUE(reply && reply->status == 200);
    // The reply is already in and the delay is zero here, so only the hold keeps the push back.
    EXPECT_TRUE(servers.pushes().empty()) << "a held push went";
    servers.releasePushes();
    auto push = device->readPush();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->at("type"), Value("attestation-ssn"));
}

TEST_F(FakeAppServersTest, RefusalsAndAcknowledgements) {
    auto device = registeredDevice();
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
    };
    const std::string json = "application/json";
    // The order doesn't matter: each case is one request with its expected status, and none may
    // cause a push or change the registered device.
    std::vector<Case> cases{
        {"wrong verification code",
         [&] { return bank().Post("/customer", registrationBody("+1999", "ab", "000000"), json); }, 400},
        {"registration that is not JSON", [&] { return bank().Post("/customer", "words", json); }, 400},
        {"attestation for an unknown phone",
         [&] { return central().Get("/customer/attestation?type=SSN&phone_number=%2B1", kAgentToken); }, 404},
        {"attestation of another type",
         [&] { return central().Get("/customer/attestation?type=CVV&phone_number=%2B15551234567", kAgentToken); }, 400},
        {"attestation without the agent token",
         [&] { return central().Get("/customer/attestation?type=SSN&phone_number=%2B15551234567"); }, 401},
        {"fraud notification without the agent token", [&] { return callManager().Post("/queue", "{}", json); }, 401},
        {"registration sent to the call manager", [&] { return callManager().Post("/customer", "{}", json); }, 404},
        {"attestation sent to the bank", [&] { return bank().Get("/customer/attestation?type=SSN", kAgentToken); },
         404},
        {"customer's answer",
         [&] {
             return central().Put("/notification/response/attestation",
                                  R"({"notificationId":"push-1","userInput":"1234"})", json);
         },
         200},
        {"outbound call",
         [&] { return callManager().Post("/call/outbound", kAgentToken, R"({"phone_number":"+1"})", json); }, 200},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto reply = test.send();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, test.status);
        auto body = Value::fromJSON(reply->body);
        ASSERT_TRUE(body && body->isDictionary());
        // Refusals carry an "error" key in their JSON object and accepted requests don't, so the
        // two sides must agree for every case.
        EXPECT_EQ(test.status == 200, body->find("error") == nullptr);
    }
    EXPECT_TRUE(servers.pushes().empty());
    // The registration refused for its wrong code must not have stored its token.
    EXPECT_FALSE(servers.deviceTokenFor("+1999"));
    // Refused requests are recorded too: the ten cases, and one more for the registration made by
    // registeredDevice().
    EXPECT_EQ(servers.requests().size(), cases.size() + 1);
}

TEST_F(FakeAppServersTest, AStopLetsGoOfAClientThatNeverSendsItsRequest) {
    const int port = portOf(servers.bankURL());
    vedtest::LoopbackConnection silent(port);
    ASSERT_TRUE(silent.connected());
    // Waits until the server has taken up this client's connection, which is told apart by its
    // local port. Stopping sooner could succeed without the server ever having held a silent
    // client.
    ASSERT_TRUE(vedtest::waitUntil([&] { return vedtest::servedConnection(port, silent.localPort()) >= 0; }));
    EXPECT_TRUE(vedtest::stopsWithoutWaitingForSilentClients([&] { servers.stop(); }));
}

TEST(PushGatewayTest, DevicesRegisterOnceAndTheLatestConnectionOfATokenWins) {
    vedtest::PushGateway gateway;
    ASSERT_TRUE(gateway.start());
    // Returns the tokens as they stand even when the wait runs out, so a failed comparison shows
    // what was registered instead.
    auto waitForTokens = [&](size_t count) {
        (void)vedtest::waitUntil([&] { return gateway.registeredTokens().size() == count; });
        return gateway.registeredTokens();
    };
    Device first(gateway.port(), "register ABCD\n");
    // Tokens are kept in lower case, so "ABCD" and "abcd" are one device. The wait also makes sure
    // that the first connection is registered before the second comes to replace it.
    ASSERT_EQ(waitForTokens(1), std::vector<std::string>{"abcd"});
    Device second(gateway.port(), "register abcd\r\n");
    Device intruder(gateway.port(), "hello\n");
    // A second registration on one connection closes it, and the token 01 from its first line goes
    // too: only "abcd" is left below.
    Device twice(gateway.port(), "register 01\nregister 02\n");
    EXPECT_FALSE(intruder.readLine());  // closed
    EXPECT_FALSE(twice.readLine());
    EXPECT_FALSE(first.readLine());  // replaced by the second connection
    EXPECT_EQ(waitForTokens(1), std::vector<std::string>{"abcd"});

    EXPECT_TRUE(gateway.push("ABCD", {{"type", Value("x")}}));
    // The payload arrives as compact JSON on one line; the push was addressed in upper case and
    // still found the device, on its latest connection.
    EXPECT_EQ(second.readLine(), R"({"type":"x"})");
    EXPECT_FALSE(gateway.push("ef", {}));
    gateway.stop();
    // Stopping the gateway closes the connection of a registered device, so its reader gets an end
    // rather than a hang.
    EXPECT_FALSE(second.readLine());
}

}  // namespace
