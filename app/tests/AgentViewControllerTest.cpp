/*
 * Drives the agent screen against fake app servers and checks how its buttons look, how the login
 * dialog admits and stores a phone number, and what each request carries. The tests call the
 * action methods directly with a null sender, so a button's own touch state does not stand in the
 * way. Afterwards they read the colours, the verification flags, the stored settings, the captured
 * console or the requests the servers recorded. Sending is asynchronous, so a test that expects a
 * request calls settled() before it looks for one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/NotificationAlert/VerificationStatus.h"
#include "app/UniversalConstants.h"
#include "app/tests/AppServersFixture.h"
#include "platform/uikit/DisplayObserver.h"

namespace {

using foundation::Value;
using Request = vedtest::FakeAppServers::Request;
using Role = vedtest::FakeAppServers::Role;

const std::string kPhone = "+15551234567";

// What a button of the agent screen looks like, with its check image if it has one.
struct Look {
    uikit::UIColor color;
    bool touchable;
    bool imageShown;
};

class AgentViewControllerTest : public AppServersFixture {
protected:
    // The agent tab on screen with the stored phone number ("" stores nothing).
    void showAgent(const std::string& phoneNumber) {
        // Stored before the tab is shown, because the screen takes its looks from the number when
        // it appears.
        if (!phoneNumber.empty()) URLConstants().setUserMobileNumber(phoneNumber);
        showTab(1);
    }

    // A button without a background reads as the clear test colour, which keeps the result
    // comparable, and a missing image counts as not shown.
    static Look lookOf(const std::shared_ptr<uikit::UIButton>& button,
                       const std::shared_ptr<uikit::UIImageView>& image = nullptr) {
        return {button->backgroundColor().value_or(uikit::UIColor::clearColorForTesting()),
                button->isUserInteractionEnabled(), image && !image->isHidden()};
    }
    static bool flagsClear() {
        return !VerificationStatus::ssnVerified && !VerificationStatus::dobVerified &&
               !VerificationStatus::addressVerified;
    }

    // Opens the dialog through the action itself. A missing alert is reported with EXPECT, since a
    // fatal ASSERT only compiles in a function that returns void.
    std::shared_ptr<uikit::UIAlertController> openLogin() {
        agent->registerAction(nullptr);
        auto alert = openAlert();
        EXPECT_TRUE(alert);
        return alert;
    }
};

// Makes three separate checks, so one mismatch does not hide the others. Callers that pass no
// image rely on the default false, which is what lookOf() gives for a null image.
void expectLook(const Look& actual, const uikit::UIColor& color, bool touchable, bool imageShown = false) {
    EXPECT_EQ(actual.color, color);
    EXPECT_EQ(actual.touchable, touchable);
    EXPECT_EQ(actual.imageShown, imageShown);
}

TEST_F(AgentViewControllerTest, TheLooksFollowTheStoredPhoneNumberAndTheFlags) {
    const auto& grey = UniversalConstants::inactiveColor();
    const auto& blue = UniversalConstants::darkBlueColor();
    const auto& yellow = UniversalConstants::agentYellowColor();
    const auto& green = UniversalConstants::verifiedGreen();

    // No phone number: everything grey and closed, flags cleared even when just set.
    VerificationStatus::ssnVerified = true;
    VerificationStatus::dobVerified = true;
    showAgent("");
    for (const auto& button :
         {agent->ssnVerificationButton(), agent->dobVerificationButton(), agent->addressVerificationButton(),
          agent->outboundCallButton(), agent->fraudNotificationButton()}) {
        SCOPED_TRACE(*button->accessibilityIdentifier());
        expectLook(lookOf(button), grey, false);
    }
    // Kept out of the loop above because it stays touchable while grey.
    expectLook(lookOf(agent->resetVerificationButton()), grey, true);
    for (const auto& image :
         {agent->ssnVerificationImage(), agent->dobVerificationImage(), agent->addressVerificationImage()}) {
        EXPECT_TRUE(image->isHidden());
    }
    // Two of the flags were set before the screen appeared, so finding them clear shows that the
    // appearance itself cleared them.
    EXPECT_TRUE(flagsClear());

    // A phone number: outbound, fraud and reset blue; each check by its flag.
    VerificationStatus::ssnVerified = true;
    showAgent(kPhone);
    expectLook(lookOf(agent->outboundCallButton()), blue, true);
    expectLook(lookOf(agent->fraudNotificationButton()), blue, true);
    expectLook(lookOf(agent->resetVerificationButton()), blue, true);
    // The flag set above turns this button green and closes it, while the two unset flags leave
    // theirs yellow and open. The check image is shown in both states, so it does not tell a
    // verified item from a pending one.
    expectLook(lookOf(agent->ssnVerificationButton(), agent->ssnVerificationImage()), green, false, true);
    expectLook(lookOf(agent->dobVerificationButton(), agent->dobVerificationImage()), yellow, true);
    expectLook(lookOf(agent->addressVerificationButton(), agent->addressVerificationImage()), yellow, true);

    // The register button is styled grey and never takes touches, in either look.
    expectLook(lookOf(agent->registerButton()), grey, false);
    EXPECT_EQ(agent->registerButton()->layer().cornerRadius(), 15);
    EXPECT_EQ(agent->resetVerificationButton()->accessibilityLabel(), "ok");
    EXPECT_EQ(agent->addressVerificationButton()->accessibilityLabel(), "ok");
}

TEST_F(AgentViewControllerTest, ResetWithoutAPhoneNumberShowsTheActiveLookUntilTheNextAppearance) {
    showAgent("");
    // Set after the screen has appeared, so the clearing seen below is the work of the reset
    // action.
    VerificationStatus::addressVerified = true;
    agent->resetVerificationAction(nullptr);
    EXPECT_TRUE(flagsClear());
    expectLook(lookOf(agent->outboundCallButton()), UniversalConstants::darkBlueColor(), true);
    // Yellow rather than green although the flag was true a moment ago: the looks follow the flags
    // as the reset left them.
    expectLook(lookOf(agent->addressVerificationButton(), agent->addressVerificationImage()),
               UniversalConstants::agentYellowColor(), true);

    // The outbound button is open now, but the request layer drops the request: the tab
    // switches all the same, and nothing arrives and nothing is shown.
    agent->outboundCallTriggerAction(nullptr);
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    // Gives a request time to arrive; checking at once would pass even with one still on its way.
    settled();
    EXPECT_TRUE(servers.requests().empty());
    EXPECT_FALSE(toastText());

    // Coming back makes the screen appear again, and with no number stored it returns to the grey,
    // closed look.
    showTab(1);
    expectLook(lookOf(agent->outboundCallButton()), UniversalConstants::inactiveColor(), false);
}

TEST_F(AgentViewControllerTest, LoginIsEnabledFromElevenCharactersAndStoresThePhoneNumberVerbatim) {
    showAgent("");
    auto alert = openLogin();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Registration");
    EXPECT_EQ(alert->message(), "Please enter the details to register");
    ASSERT_EQ(alert->textFields().size(), 3u);
    auto name = alert->textFields()[0], phone = alert->textFields()[1], password = alert->textFields()[2];
    EXPECT_EQ(name->placeholder(), "Name");
    EXPECT_EQ(name->keyboardType(), uikit::UIKeyboardType::ASCIICapable);
    EXPECT_EQ(phone->placeholder(), "Phone Number");
    EXPECT_EQ(phone->keyboardType(), uikit::UIKeyboardType::PhonePad);
    EXPECT_EQ(password->placeholder(), "Password");
    EXPECT_TRUE(password->isSecureTextEntry());
    auto login = actionTitled(*alert, "Login");
    ASSERT_TRUE(login);
    EXPECT_EQ(alert->actions()[0], login);
    EXPECT_EQ(actionTitled(*alert, "Cancel")->style(), uikit::UIAlertActionStyle::Cancel);

    EXPECT_FALSE(login->isEnabled());
    typeInto(*name, "Agent Smith with a long name");
    EXPECT_FALSE(login->isEnabled()) << "the name field does not count";
    typeInto(*phone, "+1 555-123");  // 10 characters
    EXPECT_FALSE(login->isEnabled());
    // Typing appends, which makes eleven characters, "+1 555-1234"; the plus sign, the space and
    // the dash count as well as the digits.
    typeInto(*phone, "4");
    EXPECT_TRUE(login->isEnabled());
    // Back to ten, so the length has to be checked at each edit and not only when the limit is
    // first reached.
    phone->deleteBackward();
    EXPECT_FALSE(login->isEnabled());
    // Ends in 9 where the earlier text ended in 4, so the stored value must be the text as it
    // stood at the tap.
    typeInto(*phone, "9");

    ASSERT_TRUE(alert->tapAction(login));
    EXPECT_EQ(URLConstants().getUserMobileNumber(), "+1 555-1239");
    EXPECT_EQ(URLConstants().getCustomerName(), "Bank Customer") << "the name is not read";
    expectLook(lookOf(agent->ssnVerificationButton()), UniversalConstants::agentYellowColor(), true);
    EXPECT_FALSE(openAlert());
    EXPECT_TRUE(servers.requests().empty()) << "the login sends nothing";

    // The number typed here is long enough for Login, so the unchanged setting shows that Cancel
    // discards it.
    auto again = openLogin();
    typeInto(*again->textFields()[1], "+4400000000000");
    ASSERT_TRUE(again->tapAction(actionTitled(*again, "Cancel")));
    EXPECT_EQ(URLConstants().getUserMobileNumber(), "+1 555-1239");
}

// Notes, at each switch to the customer tab, whether a request had been built by then.
class TabSwitchRecorder : public uikit::DisplayObserver {
public:
    // Holds only a reference, so the capture must outlive the recorder.
    explicit TabSwitchRecorder(const ConsoleCapture& console) : console_(console) {}
    void didSelectTab(uikit::UITabBarController& controller) override {
        // A "Request::" line in the console stands for a request already built, so false means the
        // switch came first. Switches to another tab are not noted, which keeps showTab(1) out of
        // the record.
        if (controller.selectedIndex() == 0) requestBuiltBeforeSwitch.push_back(console_.contains("Request::"));
    }
    std::vector<bool> requestBuiltBeforeSwitch;

private:
    const ConsoleCapture& console_;
};

TEST_F(AgentViewControllerTest, EveryRequestSwitchesToTheCustomerTabFirstAndCarriesItsParameters) {
    const std::string phone = "+1+5551234567";  // every "+" leaves the customer ID
    showAgent(phone);
    auto recorder = std::make_shared<TabSwitchRecorder>(console);
    uikit::setDisplayObserver(recorder);
    struct Case {
        const char* what;
        void (AgentViewController::*action)(const AgentViewController::Sender&);
        Role role;
        const char* method;
        const char* path;
    };
    // Member pointers let one loop run all five actions, which share a signature. The first three
    // names double as the expected "type" in the query.
    const Case cases[] = {
        {"SSN", &AgentViewController::triggerSSNVerificationAction, Role::CentralService, "GET",
         "/customer/attestation"},
        {"DOB", &AgentViewController::triggerDOBVerificationAction, Role::CentralService, "GET",
         "/customer/attestation"},
        {"Address", &AgentViewController::triggerAddressVerificationAction, Role::CentralService, "GET",
         "/customer/attestation"},
        {"fraud", &AgentViewController::triggerFraudNotificationAction, Role::CallManager, "POST", "/queue"},
        {"outbound", &AgentViewController::outboundCallTriggerAction, Role::CallManager, "POST", "/call/outbound"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        showTab(1);
        // Both records are emptied after the switch to the agent tab and before the action. A
        // "Request::" line left by the previous case would make this one look as if it had built
        // its request too early.
        console.clear();
        recorder->requestBuiltBeforeSwitch.clear();
        // The servers' list grows from case to case, so the test compares counts; exactly one more
        // also catches a request sent twice.
        size_t before = servers.requests().size();
        (agent.get()->*test.action)(nullptr);
        // Expects one switch with no request built by then. An action that never switched would
        // leave the vector empty and fail too.
        EXPECT_EQ(recorder->requestBuiltBeforeSwitch, std::vector<bool>{false});
        EXPECT_TRUE(console.contains("Request::"));
        settled();
        // A local copy, so the reference taken to its last element stays valid to the end of the
        // loop body.
        auto requests = servers.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const Request& request = requests.back();
        EXPECT_EQ(request.role, test.role);
        EXPECT_EQ(request.method, test.method);
        EXPECT_EQ(request.path, test.path);
        EXPECT_EQ(request.authorization, std::string(URLConstants::agentAuthToken));
        // A GET has no body and puts its values in the query: "+1+5551234567" becomes the id
        // "15551234567", while phone_number keeps both plus signs.
        if (std::string(test.method) == "GET") {
            EXPECT_FALSE(request.body);
            EXPECT_EQ(
                request.query,
                (std::map<std::string, std::string>{
                    {"id", "15551234567"}, {"type", test.what}, {"phone_number", phone}, {"client", "tolvabank"}}));
        } else if (std::string(test.what) == "outbound") {
            // Only the outbound body is compared here; the fraud body has a test of its own below.
            EXPECT_EQ(request.body, Value(foundation::Dictionary{{"phone_number", Value(phone)}}));
        }
    }
}

TEST_F(AgentViewControllerTest, TheFraudNotificationBodyIsTheFixture) {
    showAgent(kPhone);
    agent->triggerFraudNotificationAction(nullptr);
    settled();
    auto requests = requestsTo("/queue");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].body);

    std::ifstream file(std::filesystem::path(APP_SOURCE_DIR) / "tests/fixtures/fraud-notification.json");
    std::stringstream text;
    text << file.rdbuf();
    auto fixture = Value::fromJSON(text.str());
    ASSERT_TRUE(fixture) << "the fixture does not parse";
    (*fixture)["webhook_url"] = Value(servers.callManagerURL());  // where the app sends it
    // Compares the whole body at once, so a field added or dropped on either side fails;
    // webhook_url alone was taken from the running server.
    EXPECT_EQ(*requests[0].body, *fixture);
}

TEST_F(AgentViewControllerTest, OutsideATabBarTheRequestIsSentWithoutSwitching) {
    URLConstants().setUserMobileNumber(kPhone);
    // Uses the usual agent layout but becomes the window's root itself, so there is no tab bar
    // controller above it to switch.
    auto lone = screenWithLayout<AgentViewController>(buildAgentScreen);
    window->setRootViewController(lone);
    lone->outboundCallTriggerAction(nullptr);
    settled();
    EXPECT_EQ(requestsTo("/call/outbound").size(), 1u);
}

}  // namespace
