/*
 * Sends requests through `NetworkManager::getAPICall` to a fake HTTP server and checks where they
 * arrive, what they carry, what is printed and which pairs of status and error text the callback
 * receives. The fixture first stores the base URLs and a phone number. The `call` helper then
 * sends one request, waits until everything it caused is over and answers the callback's results
 * in order, so an empty list means the callback never ran. Tests that send several requests and
 * look at one clear the server's record in between.
 */
#include <gtest/gtest.h>

#include "app/Console.h"
#include "app/Network/NetworkManager.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Mutex.h"
#include "testing/FakeServerFixture.h"

namespace {

using vedtest::FakeReply;
using RequestResult = std::pair<std::optional<std::string>, std::optional<std::string>>;

// The leading plus is deliberate: it has to be escaped in a query, which the attestation test
// checks.
const std::string kPhoneNumber = "+15551234567";
const std::string kNotAuthenticated = "You are not authenticated";
const std::string kFailed = "Network request failed";
const std::string kUndecodable = "The response could not be decoded";

Parameters attestationParameters() {
    return {{"id", "15551234567"}, {"type", "SSN"}, {"phone_number", kPhoneNumber}, {"client", "tolvabank"}};
}

// Each server has its own path prefix on the one fake server, so the path a request
// arrives at tells which base URL the router chose.
class NetworkManagerTest : public vedtest::FakeServerFixture {
protected:
    void SetUp() override {
        FakeServerFixture::SetUp();
        URLConstants settings;
        settings.setCMURL(server().baseURL() + "/cm");
        settings.setKernhausURL(server().baseURL() + "/central");
        settings.setTolvaBankURL(server().baseURL() + "/bank");
        // A request is dropped when no phone number is stored, so the tests need one even where
        // they don't look at it.
        settings.setUserMobileNumber(kPhoneNumber);
        // A path without its own route gets 200 with a JSON object, which the callback sees as
        // {"200", no error}.
        server().setDefaultReply(FakeReply::withBody(200, "{}"));
    }

    // Sends one request and waits for everything it causes; answers its results in order.
    std::vector<RequestResult> call(EndPointConfig endpoint, Parameters parameters = attestationParameters()) {
        // Results and mutex are shared and captured by value, so a callback that comes after the
        // wait has given up still writes into living memory.
        auto results = std::make_shared<std::vector<RequestResult>>();
        auto mutex = std::make_shared<dispatch::Mutex>();
        NetworkManager().getAPICall(endpoint, std::move(parameters), [=](auto status, auto error) {
            // The callback comes on a background thread, so a caller that touches the interface
            // has to move to the main thread itself.
            EXPECT_FALSE(dispatch::isMainThread());
            dispatch::MutexLock lock(*mutex);
            results->emplace_back(std::move(status), std::move(error));
        });
        // One request can lead to no callback, one or two, so the helper waits for everything to
        // settle and not for the first result.
        EXPECT_TRUE(waitUntilSettled());
        // If the wait timed out, a callback may still be adding a result. The returned copy is
        // made before the lock is released.
        dispatch::MutexLock lock(*mutex);
        return *results;
    }

    vedtest::RecordedRequest onlyRequest() {
        auto requests = server().requests();
        EXPECT_EQ(requests.size(), 1u);
        // EXPECT_EQ lets the test go on after a failure, and `front()` on an empty vector would be
        // undefined, hence the blank record.
        return requests.empty() ? vedtest::RecordedRequest{} : requests.front();
    }

    ConsoleCapture console;
};

TEST_F(NetworkManagerTest, ReducesEachReplyToStatusAndErrorTexts) {
    struct Case {
        int status;
        std::string body;
        RequestResult expected;
    };
    // The status code is judged first, and the body is read only if that succeeds. A body that is
    // no JSON then gives both texts: 200 with "plain words" yields "200" and the decoding error,
    // while 400 with "{}" yields only an error. An object or array at the top level is accepted, a
    // bare string is not.
    const Case cases[] = {
        {199, "", {std::nullopt, kFailed}},
        {200, "{}", {"200", std::nullopt}},
        {200, "[1, 2]", {"200", std::nullopt}},
        {200, "plain words", {"200", kUndecodable}},
        {200, "\"a fragment\"", {"200", kUndecodable}},
        {204, "", {"204", kUndecodable}},
        {302, "", {std::nullopt, kFailed}},
        {400, "{}", {std::nullopt, kFailed}},
        {401, "{}", {std::nullopt, kNotAuthenticated}},
        {500, "{}", {std::nullopt, kNotAuthenticated}},
        {501, "{}", {std::nullopt, "Bad Request"}},
        {599, "{}", {std::nullopt, "Bad Request"}},
        {600, "{}", {std::nullopt, "The request URL is outdated"}},
        {601, "{}", {std::nullopt, kFailed}},
    };
    for (const auto& c : cases) {
        // Status and body together name the case in a failure, since several rows share the status
        // 200.
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        server().route("GET", "/central/customer/attestation", FakeReply::withBody(c.status, c.body));
        EXPECT_EQ(call(EndPointConfig::AgentSSNVerification), std::vector<RequestResult>{c.expected});
    }
}

TEST_F(NetworkManagerTest, TransportErrorsReportOnceOrWithTheResponseTwice) {
    // The connection breaks after the response has begun, so there is both an error and a
    // response, and the callback runs once for each: first with the transport error, then with
    // what the response gives. Here that is a good status whose cut-off body is no longer JSON.
    server().route("POST", "/cm/queue", FakeReply::droppedMidBody(200, R"({"queued": true})", 4));
    EXPECT_EQ(call(EndPointConfig::AgentFraudNotification),
              (std::vector<RequestResult>{{std::nullopt, "The network connection was lost."}, {"200", kUndecodable}}));
    // With 500 the second result is the text for that status, and the cut-off body plays no part.
    server().route("POST", "/cm/queue", FakeReply::droppedMidBody(500, R"({"queued": true})", 4));
    EXPECT_EQ(call(EndPointConfig::AgentFraudNotification),
              (std::vector<RequestResult>{{std::nullopt, "The network connection was lost."},
                                          {std::nullopt, kNotAuthenticated}}));
    console.clear();

    // A server that was started and stopped again leaves an address where nothing listens. No
    // response exists then, so the callback runs only once.
    vedtest::FakeHttpServer stopped;
    ASSERT_TRUE(stopped.start());
    URLConstants().setCMURL(stopped.baseURL());
    stopped.stop();
    EXPECT_EQ(call(EndPointConfig::OutboundCall),
              (std::vector<RequestResult>{{std::nullopt, "Could not connect to the server."}}));
    EXPECT_TRUE(console.contains("error != nil"));
}

TEST_F(NetworkManagerTest, AttestationsGoToTheCentralServiceAsQueries) {
    for (auto endpoint : {EndPointConfig::AgentSSNVerification, EndPointConfig::AgentDOBVerification,
                          EndPointConfig::AgentAddressVerification}) {
        // `onlyRequest` expects exactly one request, so the previous round's has to go.
        server().clearRequests();
        EXPECT_EQ(call(endpoint), (std::vector<RequestResult>{{"200", std::nullopt}}));
        auto request = onlyRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/central/customer/attestation");
        ASSERT_TRUE(request.query);
        // The parser wants a whole URL, so the query is put behind a made-up host. Reading the
        // items into a map makes their order irrelevant.
        auto items = foundation::URLComponents::fromString("http://h/?" + *request.query)->queryItems();
        std::map<std::string, std::optional<std::string>> read;
        for (const auto& item : *items) read[item.name] = item.value;
        EXPECT_EQ(
            read,
            (std::map<std::string, std::optional<std::string>>{
                {"id", "15551234567"}, {"type", "SSN"}, {"phone_number", kPhoneNumber}, {"client", "tolvabank"}}));
        // The raw query is checked too, because the decoded items look the same whether the plus
        // was escaped or not. Many servers read a bare plus in a query as a space.
        EXPECT_NE(request.query->find("phone_number=%2B15551234567"), std::string::npos) << *request.query;
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.header("Authorization"), std::string(URLConstants::agentAuthToken));
        // Counted as well as read, since reading the value alone would not show a header that was
        // sent twice.
        EXPECT_EQ(request.headerCount("Content-Type"), 1u);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
}

TEST_F(NetworkManagerTest, RegistrationGoesToTheBankWithoutAuthorization) {
    Parameters registration{{"phone_number", kPhoneNumber}, {"device_token", "ab12"}, {"name", "Bank Customer"}};
    EXPECT_EQ(call(EndPointConfig::ClientRegistration, registration),
              (std::vector<RequestResult>{{"200", std::nullopt}}));
    auto request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/bank/customer");
    EXPECT_FALSE(request.query);
    // Unlike the requests to the central service and the call manager, this one must not carry the
    // agent's token.
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Both sides are compared as parsed values, so key order and white space in the body don't
    // matter.
    EXPECT_EQ(foundation::Value::fromJSON(request.body), foundation::Value(registration));
}

TEST_F(NetworkManagerTest, FraudNotificationAndOutboundCallGoToTheCallManagerWithPrettyJSON) {
    const std::pair<EndPointConfig, std::string> cases[] = {{EndPointConfig::AgentFraudNotification, "/cm/queue"},
                                                            {EndPointConfig::OutboundCall, "/cm/call/outbound"}};
    Parameters parameters{{"phone_number", kPhoneNumber},
                          {"body", std::string(URLConstants::KAgentFraudNotificationBody)}};
    for (const auto& [endpoint, path] : cases) {
        server().clearRequests();
        EXPECT_EQ(call(endpoint, parameters), (std::vector<RequestResult>{{"200", std::nullopt}}));
        auto request = onlyRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, path);
        EXPECT_EQ(request.header("Authorization"), std::string(URLConstants::agentAuthToken));
        EXPECT_EQ(request.headerCount("Content-Type"), 1u);
        // A line break followed by two spaces shows the indented form. It cannot come from a
        // value, because JSON escapes line breaks inside strings.
        EXPECT_NE(request.body.find("\n  "), std::string::npos) << request.body;
        EXPECT_EQ(foundation::Value::fromJSON(request.body), foundation::Value(parameters));
    }
}

TEST_F(NetworkManagerTest, PrintsTheRequestThenTheReplyInOrder) {
    // This body is 18 bytes long, which is the number expected in the printed lines below.
    server().route("GET", "/central/customer/attestation", FakeReply::withBody(200, R"({"status": "sent"})"));
    call(EndPointConfig::AgentSSNVerification, {{"type", "SSN"}});
    const std::string frame(30, '#');
    const std::string url = server().baseURL() + "/central/customer/attestation";
    auto lines = console.lines();
    // A lower limit, because the printed body may take more than one line. It has to be an ASSERT,
    // as the lines are then read by index.
    ASSERT_GE(lines.size(), 9u);
    // The first line shows the URL before the parameters are added, the third one with its query.
    EXPECT_EQ(lines[0], "Request:: " + url);
    EXPECT_EQ(lines[1], frame);
    EXPECT_EQ(lines[2], "URL: " + url + "?type=SSN");
    EXPECT_EQ(lines[3], R"(Paramters: ["type": "SSN"])");
    EXPECT_EQ(lines[4], "Method: get");
    EXPECT_EQ(lines[5], frame);
    EXPECT_EQ(lines[6], "data ->   18 bytes");
    EXPECT_EQ(lines[7], "18");
    EXPECT_NE(lines[8].find("sent"), std::string::npos);
}

TEST_F(NetworkManagerTest, DropsRequestsWithoutPhoneNumberOrURL) {
    const std::string base = server().baseURL();
    struct Case {
        std::string phoneNumber, cmURL, centralURL;
        EndPointConfig endpoint;
    };
    const Case cases[] = {
        {"", base + "/cm", base + "/central", EndPointConfig::OutboundCall},
        {"", base + "/cm", base + "/central", EndPointConfig::AgentSSNVerification},
        {kPhoneNumber, "", base + "/central", EndPointConfig::OutboundCall},
        {kPhoneNumber, "", base + "/central", EndPointConfig::AgentSSNVerification},
        {kPhoneNumber, base + "/c m", base + "/central", EndPointConfig::OutboundCall},
        {kPhoneNumber, base + "/cm", "http://central example", EndPointConfig::AgentSSNVerification},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmURL + " " + c.centralURL + " " + c.phoneNumber);
        URLConstants settings;
        settings.setUserMobileNumber(c.phoneNumber);
        settings.setCMURL(c.cmURL);
        settings.setKernhausURL(c.centralURL);
        console.clear();
        // A dropped request does not report back at all: the callback never runs, so a caller must
        // not wait for it.
        EXPECT_EQ(call(c.endpoint), std::vector<RequestResult>{});
        // A round may print nothing, but no other line is allowed, so the request's own printout
        // must not appear either.
        for (const auto& line : console.lines()) EXPECT_EQ(line, "Base URL could not be configured");
    }
    EXPECT_EQ(server().requestCount(), 0u);
}

// A text that parses goes out even without a scheme or host, and the URL session's
// refusal reaches the caller (as toasts, in the app).
TEST_F(NetworkManagerTest, URLsWithoutSchemeOrHostAreSentAndFailAsUnsupported) {
    const std::string base = server().baseURL();
    // "localhost:8080" does parse, but with "localhost" as its scheme, so it fails as unsupported
    // and not as unreachable.
    const struct {
        std::string cmURL, centralURL;
        EndPointConfig endpoint;
    } cases[] = {
        {"callmanager.example", base + "/central", EndPointConfig::OutboundCall},
        {"localhost:8080", base + "/central", EndPointConfig::OutboundCall},
        {base + "/cm", "", EndPointConfig::AgentSSNVerification},
        {base + "/cm", "localhost:18100", EndPointConfig::AgentSSNVerification},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmURL + " " + c.centralURL);
        URLConstants settings;
        settings.setCMURL(c.cmURL);
        settings.setKernhausURL(c.centralURL);
        EXPECT_EQ(call(c.endpoint), (std::vector<RequestResult>{{std::nullopt, "unsupported URL"}}));
    }
    // The requests fail before anything is sent, so the server has seen none of them.
    EXPECT_EQ(server().requestCount(), 0u);
}

TEST_F(NetworkManagerTest, ABaseURLEndingInSlashGivesADoubleSlash) {
    // The base URL and the path are joined as plain text: "/cm/" and "/call/outbound" give
    // "/cm//call/outbound". A stored base URL should therefore have no slash at its end.
    URLConstants().setCMURL(server().baseURL() + "/cm/");
    call(EndPointConfig::OutboundCall);
    EXPECT_EQ(onlyRequest().path, "/cm//call/outbound");
}

// Tries the numbers on both sides of the limits: 200 to 299 is success, 401 to 500 not
// authenticated, 501 to 599 a bad request and 600 alone outdated. The remaining rows, such as 300
// and 400, get the general failure.
TEST(NetworkManagerClassification, ClosedRanges) {
    const std::pair<long, const char*> cases[] = {{199, "Network request failed"},
                                                  {200, nullptr},
                                                  {299, nullptr},
                                                  {300, "Network request failed"},
                                                  {400, "Network request failed"},
                                                  {401, "You are not authenticated"},
                                                  {500, "You are not authenticated"},
                                                  {501, "Bad Request"},
                                                  {599, "Bad Request"},
                                                  {600, "The request URL is outdated"},
                                                  {601, "Network request failed"}};
    for (const auto& [status, message] : cases) {
        // The classification is called directly, without a server, so a failure here points at the
        // ranges and not at the transport.
        auto result = NetworkManager::handleNetworkResponse(foundation::HTTPURLResponse(std::nullopt, status));
        // A null message marks the rows that must succeed.
        if (message)
            EXPECT_EQ(result, Result<std::string>::failure(message)) << status;
        else
            EXPECT_TRUE(result.isSuccessForTesting()) << status;
    }
}

}  // namespace
