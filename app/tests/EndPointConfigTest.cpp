/*
 * Checks the fixed facts about endpoints (path, method, task, headers), the base URL they take
 * from the stored settings, and the texts behind the HTTP methods and network messages. The base
 * URL tests write through URLConstants and then ask a newly made endpoint, so they need the app
 * fixture. The other tests touch no stored state.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/Console.h"
#include "app/Network/EndPoint/EndPointConfig.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/Network/NetworkError.h"
#include "app/Network/NetworkResponses.h"
#include "testing/AppFixture.h"

namespace {

struct Expected {
    EndPointConfig::Case endpoint;
    std::string path;
    HTTPMethod method;
};

TEST(EndPointConfig, PathsAndMethods) {
    const Expected table[] = {
        {EndPointConfig::Notification, "/notification", HTTPMethod::PUT},
        {EndPointConfig::Callback, "/notification/response/callback", HTTPMethod::PUT},
        {EndPointConfig::Authentication, "/status", HTTPMethod::PUT},
        {EndPointConfig::AgentLogin, "/login", HTTPMethod::POST},
        {EndPointConfig::OutboundCall, "/call/outbound", HTTPMethod::POST},
        {EndPointConfig::AgentSSNVerification, "/customer/attestation", HTTPMethod::GET},
        {EndPointConfig::AgentDOBVerification, "/customer/attestation", HTTPMethod::GET},
        {EndPointConfig::AgentAddressVerification, "/customer/attestation", HTTPMethod::GET},
        {EndPointConfig::AgentFraudNotification, "/queue", HTTPMethod::POST},
        {EndPointConfig::ClientRegistration, "/customer", HTTPMethod::POST},
        {EndPointConfig::NotificationResponse, "/notification/response/attestation", HTTPMethod::PUT},
    };
    for (const auto& row : table) {
        EndPointConfig endpoint = row.endpoint;
        // Names the row in a failure message, as the rows share the same assertions.
        SCOPED_TRACE(row.path);
        EXPECT_EQ(endpoint.path(), row.path);
        EXPECT_EQ(endpoint.httpMethod(), row.method);
        EXPECT_EQ(endpoint.task(), HTTPSTask::request());
        EXPECT_TRUE(endpoint.headers().empty());
    }
}

class EndPointBaseURL : public vedtest::AppFixture {};

TEST_F(EndPointBaseURL, IsTheStoredCallManagerURLForEveryEndpoint) {
    URLConstants().setCMURL("https://cm.test:8443");
    // The bank gets a different URL so that an endpoint answering it would be noticed.
    // Registrations do go to the bank, but that choice is not made in `baseURL`, which answers the
    // call manager even for ClientRegistration.
    URLConstants().setTolvaBankURL("https://bank.test");
    for (auto endpoint :
         {EndPointConfig::ClientRegistration, EndPointConfig::AgentSSNVerification, EndPointConfig::OutboundCall}) {
        auto url = EndPointConfig(endpoint).baseURL();
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), "https://cm.test:8443");
    }
    URLConstants().resetDefaultURLS();
    EXPECT_EQ(EndPointConfig(EndPointConfig::Notification).baseURL()->absoluteString(), URLConstants::CMURL);
}

TEST_F(EndPointBaseURL, TextThatIsNoURLPrintsAndGivesNothing) {
    for (std::string text : {"", "https://cm test"}) {
        URLConstants().setCMURL(text);
        // Made after the URL is stored and anew in each round, so it holds just the one line that
        // `baseURL` prints.
        ConsoleCapture console;
        EXPECT_FALSE(EndPointConfig(EndPointConfig::OutboundCall).baseURL()) << text;
        EXPECT_EQ(console.lines(), std::vector<std::string>{"Base URL could not be configured"});
    }
}

TEST(HTTPMethod, RawValuesAreLowerCaseAndExact) {
    const std::pair<HTTPMethod, std::string_view> table[] = {
        {HTTPMethod::GET, "get"}, {HTTPMethod::POST, "post"}, {HTTPMethod::PUT, "put"}, {HTTPMethod::DELETE, "delete"}};
    for (const auto& [method, raw] : table) {
        EXPECT_EQ(rawValue(method), raw);
        EXPECT_EQ(fromRawValue<HTTPMethod>(raw), method);
    }
    // The lookup is case-sensitive: "GET" finds nothing although the enumerator is spelled that
    // way, because the raw value is "get".
    for (std::string_view other : {"GET", "Post", "patch", ""}) EXPECT_FALSE(fromRawValue<HTTPMethod>(other)) << other;
}

TEST(NetworkMessages, RawValuesRoundTrip) {
    // NetworkManager hands these texts to its callers as the error, so a changed text changes what
    // they receive.
    EXPECT_EQ(rawValue(NetworkResponses::authentuicatiionError), "You are not authenticated");
    EXPECT_EQ(rawValue(NetworkResponses::unableToDecode), "The response could not be decoded");
    for (auto response : {NetworkResponses::success, NetworkResponses::authentuicatiionError,
                          NetworkResponses::badRequest, NetworkResponses::outdate, NetworkResponses::failure,
                          NetworkResponses::noData, NetworkResponses::unableToDecode}) {
        // This also shows that the texts are distinct: if two cases shared one, the lookup could
        // answer only one of them and the other would fail here.
        EXPECT_EQ(fromRawValue<NetworkResponses>(rawValue(response)), response);
    }
    EXPECT_EQ(rawValue(NetworkError::missingURL), "URL is nil");
    // `caseName` gives the enumerator's own spelling and `rawValue` the message. `fromRawValue`
    // goes by the message, which is why looking up "missingURL" below finds nothing.
    EXPECT_EQ(caseName(NetworkError::missingURL), "missingURL");
    EXPECT_EQ(fromRawValue<NetworkError>("Parameter Encoding Failure"), NetworkError::encodingFailed);
    EXPECT_FALSE(fromRawValue<NetworkError>("missingURL"));
}

}  // namespace
