/*
 * Drives the getters and setters of URLConstants against the defaults store that lies behind them,
 * and checks a few built-in texts on their own. Tests write through a setter or straight into the
 * store, then read back through a getter, through the store, or both, which tells a stored value
 * from a default put in on reading. The tests that expect defaults need a store where those keys
 * are not yet set, so they rely on the fixture for a clean start. The tests on base URLs, token
 * and routes read only constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Network/EndPoint/Routes.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/AppFixture.h"

namespace {

using Getter = std::string (URLConstants::*)() const;
using Setter = void (URLConstants::*)(const std::string&) const;

// Ties a store key to its getter and setter as member pointers, so that one loop can run the same
// check over several settings. A call needs an object: (constants.*stored.get)().
struct Stored {
    std::string_view key;
    Getter get;
    Setter set;
};

// Every text the store keeps as given, the empty text included.
const Stored storedTexts[] = {
    {URLConstants::CMURLKey, &URLConstants::getCMURL, &URLConstants::setCMURL},
    {URLConstants::kernhausURLKey, &URLConstants::getKernhausURL, &URLConstants::setKernhausURL},
    {URLConstants::TolvaURLKey, &URLConstants::getTolvaBankURL, &URLConstants::setTolvaBankURL},
    {URLConstants::mobileNumberKey, &URLConstants::getUserMobileNumber, &URLConstants::setUserMobileNumber},
    {URLConstants::KDeviceTokenKey, &URLConstants::getDeviceToken, &URLConstants::setDeviceToken},
};

class URLConstantsTest : public vedtest::AppFixture {};

TEST_F(URLConstantsTest, FreshInstallAnswersTheDefaults) {
    URLConstants constants;
    EXPECT_EQ(constants.getCMURL(), URLConstants::CMURL);
    EXPECT_EQ(constants.getKernhausURL(), URLConstants::apiURL);
    EXPECT_EQ(constants.getTolvaBankURL(), URLConstants::TolvaBankURL);
    // The default here is itself the empty text, so through the getter an unset number and a
    // stored empty one look the same.
    EXPECT_EQ(constants.getUserMobileNumber(), "");
    EXPECT_EQ(constants.getDeviceToken(), "");
    EXPECT_EQ(constants.getCustomerName(), "Bank Customer");
}

TEST_F(URLConstantsTest, BuiltInBaseURLsAreHttpsHostsWithoutPath) {
    for (std::string_view text : {URLConstants::apiURL, URLConstants::CMURL, URLConstants::TolvaBankURL}) {
        auto url = foundation::URL::fromString(text);
        // An assertion, not an expectation, because the lines below dereference the parsed URL.
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->scheme(), "https");
        // A missing host is turned into the empty text, so it fails here just as an empty one
        // does.
        EXPECT_FALSE(url->host().value_or("").empty());
        EXPECT_FALSE(url->port());
        EXPECT_EQ(url->path(), "");
    }
}

TEST_F(URLConstantsTest, AgentTokenIsABearerSignedTokenOf272Characters) {
    std::string_view value = URLConstants::agentAuthToken;
    // Must stop the test on failure: the 7 below is the length of "Bearer ", and substr throws
    // when the text is shorter than that.
    ASSERT_TRUE(value.starts_with("Bearer "));
    std::string_view token = value.substr(7);
    EXPECT_EQ(token.size(), 272u);
    // The 272 characters include the two dots that separate the three segments.
    auto segments = foundation::componentsSeparatedByString(token, ".");
    ASSERT_EQ(segments.size(), 3u);
    for (const auto& segment : segments) {
        EXPECT_FALSE(segment.empty());
        // The allowed set is the URL-safe Base64 alphabet without "=", so padding or the "+" and
        // "/" of plain Base64 would fail.
        EXPECT_EQ(segment.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_EQ(segments[0], "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");  // {"alg":"HS256","typ":"JWT"}
}

TEST_F(URLConstantsTest, StoredTextsComeBackUnchangedEvenWhenEmpty) {
    for (const auto& stored : storedTexts) {
        SCOPED_TRACE(stored.key);
        URLConstants constants;
        (constants.*stored.set)(" https://x.example/ ");
        // The blanks at both ends show that neither the setter nor the getter trims or normalises
        // the text.
        EXPECT_EQ((constants.*stored.get)(), " https://x.example/ ");
        (constants.*stored.set)("");
        EXPECT_EQ((constants.*stored.get)(), "");
        // Asks the store itself, since the getters for the mobile number and device token would
        // answer "" for a removed key too.
        EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->stringForKey(stored.key), "");
    }
}

TEST_F(URLConstantsTest, EmptyCustomerNameReadsAsBankCustomer) {
    URLConstants constants;
    constants.setCustomerName("Ada");
    EXPECT_EQ(constants.getCustomerName(), "Ada");
    constants.setCustomerName("");
    EXPECT_EQ(constants.getCustomerName(), "Bank Customer");
    // The setter keeps the empty text as given; "Bank Customer" is put in only when the value is
    // read.
    EXPECT_EQ(constants.userDefaults->stringForKey("cusotmerName"), "");
}

TEST_F(URLConstantsTest, ANonTextValueReadsAsTheDefault) {
    auto defaults = foundation::UserDefaults::standardUserDefaults();
    // Written past the setters, which take only text. The number must not come back as "42", nor
    // the flag as some text for true.
    defaults->setObject(foundation::Value(42), "CMURL");
    defaults->setObject(foundation::Value(true), "MobileNumber");
    EXPECT_EQ(URLConstants().getCMURL(), URLConstants::CMURL);
    EXPECT_EQ(URLConstants().getUserMobileNumber(), "");
}

TEST_F(URLConstantsTest, ResetRestoresOnlyTheThreeBaseURLsAndWritesThemOut) {
    URLConstants constants;
    constants.setCMURL("https://cm.test");
    // An empty base URL counts as a stored value, so the reset has to overwrite it and not merely
    // fill in missing keys.
    constants.setKernhausURL("");
    constants.setTolvaBankURL("https://bank.test");
    constants.setUserMobileNumber("+15551234567");
    constants.setDeviceToken("00ff");
    constants.setCustomerName("Ada");
    constants.setAgentUserName("agent");

    constants.resetDefaultURLS();
    relaunch();

    // A new object after relaunch(), so nothing held by the first one can answer for the store.
    URLConstants after;
    EXPECT_EQ(after.getCMURL(), URLConstants::CMURL);
    EXPECT_EQ(after.getKernhausURL(), URLConstants::apiURL);
    EXPECT_EQ(after.getTolvaBankURL(), URLConstants::TolvaBankURL);
    EXPECT_EQ(after.userDefaults->stringForKey("CMURL"), URLConstants::CMURL);  // stored, not only defaulted
    EXPECT_EQ(after.getUserMobileNumber(), "+15551234567");
    EXPECT_EQ(after.getDeviceToken(), "00ff");
    EXPECT_EQ(after.getCustomerName(), "Ada");
    EXPECT_EQ(after.userDefaults->stringForKey("username"), "agent");
}

TEST_F(URLConstantsTest, InstancesShareTheStore) {
    // Both objects exist before the first write, so the reader must look the value up when asked
    // and not keep a copy from its construction.
    URLConstants writer;
    URLConstants reader;
    writer.setUserMobileNumber("+4915112345678");
    writer.setKernhausURL("https://central.test");
    EXPECT_EQ(reader.getUserMobileNumber(), "+4915112345678");
    EXPECT_EQ(reader.getKernhausURL(), "https://central.test");
}

TEST(Routes, AttestationEndpointsShareOnePath) {
    EXPECT_EQ(Routes::agentSSNVerification, "/customer/attestation");
    EXPECT_EQ(Routes::agentDOBVreification, Routes::agentSSNVerification);
    EXPECT_EQ(Routes::agentAddressVerification, Routes::agentSSNVerification);
}

}  // namespace
