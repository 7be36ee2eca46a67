/*
 * Drives the customer screen through its registration dialog and the dialogs opened by posted
 * data. Registration tests type into the dialog's two fields, tap "Register", and then read the
 * request recorded by the fake bank and the values stored through URLConstants. The other tests
 * post kShowPopUpNotification and check the alert together with the process-wide notificationObj.
 * Steps within one test build on each other: recorded requests add up, and an open alert has to be
 * answered before the next post can be judged. The last test works without the servers, on a bare
 * window, to show that a screen answers posts once its view has loaded.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/PushGlobals.h"
#include "app/SDK/RegistrationAlertController.h"
#include "app/tests/AppServersFixture.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

// 64 hexadecimal digits, the text form of 32 bytes.
const std::string kToken = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9";

class SDKViewControllerTest : public AppServersFixture {
protected:
    // Opens the registration dialog and answers its fields and its "Register" action.
    std::shared_ptr<uikit::UIAlertController> openRegistration() {
        // GoogleTest's ASSERT macros need a function returning void, so this helper can only
        // record a failure and go on. A missing alert is returned as null, and the caller has to
        // check it before use.
        customer->registerPhoneAction(nullptr);
        auto alert = openAlert();
        EXPECT_TRUE(alert && alert->textFields().size() == 2);
        return alert;
    }

    void postDialogData(const Dictionary& dialogData) {
        foundation::NotificationCenter::defaultCenter().post(kShowPopUpNotification, {}, dialogData);
    }
};

TEST_F(SDKViewControllerTest, RegistrationSendsThePhoneNumberWithItsMD5VerificationCode) {
    URLConstants().setDeviceToken(kToken);
    struct Case {
        std::string phone;
        std::string unifyID;
        std::string code;  // the first six hexadecimal digits of MD5(phone), upper case
    };
    const Case cases[] = {
        {"+15551234567", "15551234567", "DD065F"},
        {"+1 555 123 4567", "1 555 123 4567", "87DB8E"},  // spaces stay, in the digest too
        {"1+555+1234567", "15551234567", "1A1496"},       // every "+" leaves the ID, not the digest
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.phone);
        auto alert = openRegistration();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Registration");
        auto registerAction = actionTitled(*alert, "Register");
        // "Register" has to be the first action, because the next test taps actions()[0] without
        // looking up the title.
        ASSERT_EQ(alert->actions()[0], registerAction);
        typeInto(*alert->textFields()[0], "Jane Doe");
        // The last character is typed separately to watch the button on both sides of it.
        // "+15551234567" has 12 characters, so the first 11 already exceed the limit of 10 and the
        // button is enabled before the number is complete.
        typeInto(*alert->textFields()[1], test.phone.substr(0, test.phone.size() - 1));
        EXPECT_EQ(registerAction->isEnabled(), test.phone.size() - 1 > 10);
        typeInto(*alert->textFields()[1], test.phone.substr(test.phone.size() - 1));
        EXPECT_TRUE(registerAction->isEnabled());
        ASSERT_TRUE(alert->tapAction(registerAction));
        settled();

        EXPECT_EQ(URLConstants().getUserMobileNumber(), test.phone);
        EXPECT_EQ(URLConstants().getCustomerName(), "Jane Doe");
        auto requests = requestsTo("/customer");
        ASSERT_FALSE(requests.empty());
        // Requests from the earlier cases are still in the list, so the newest one is at the back.
        const auto& request = requests.back();
        EXPECT_EQ(request.role, vedtest::FakeAppServers::Role::Bank);
        EXPECT_EQ(request.method, "POST");
        EXPECT_FALSE(request.authorization) << "the bank registration carries no agent token";
        // The whole body is compared, so an extra key fails as well as a missing one. For
        // "1+555+1234567" the phone_number keeps both plus signs while unifyID becomes
        // "15551234567".
        EXPECT_EQ(request.body, Value(Dictionary{{"device_token", Value(kToken)},
                                                 {"phone_number", Value(test.phone)},
                                                 {"platform", Value("ios")},
                                                 {"unifyID", Value(test.unifyID)},
                                                 {"verification_code", Value(test.code)}}));
        EXPECT_EQ(request.status, 200) << "the bank accepts the code";
        EXPECT_TRUE(console.contains("6 Code:" + test.code));
    }
}

TEST_F(SDKViewControllerTest, NameFieldAndDeviceTokenEdges) {
    // An empty name field stores the empty text; a field without text stores "Bank Customer".
    auto alert = openRegistration();
    typeInto(*alert->textFields()[1], "+15551234567");
    ASSERT_TRUE(alert->tapAction(alert->actions()[0]));
    // The raw store and the getter are read side by side: the store holds the empty text, and the
    // getter turns it into "Bank Customer".
    EXPECT_EQ(URLConstants().userDefaults->stringForKey("cusotmerName"), "");
    EXPECT_EQ(URLConstants().getCustomerName(), "Bank Customer");

    alert = openRegistration();
    // A field with no text at all differs from the untouched field above, which held an empty
    // text. Here the default name itself is written to the store.
    alert->textFields()[0]->setText(std::nullopt);
    typeInto(*alert->textFields()[1], "+15551234567");
    ASSERT_TRUE(alert->tapAction(alert->actions()[0]));
    EXPECT_EQ(URLConstants().userDefaults->stringForKey("cusotmerName"), "Bank Customer");
    settled();

    // Without a stored push token the request goes out with an empty one.
    auto requests = requestsTo("/customer");
    // Both registrations of this test are in the list; the second one is examined.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(*requests[1].body->find("device_token"), Value(""));
}

// The limit is strict: 10 characters are refused and 11 accepted. The ten accented letters make 20
// code points and 30 bytes, so counting either of those would wrongly let them pass. The flag with
// ten digits counts as 11 characters.
TEST(RegistrationAlertControllerTest, APhoneNumberNeedsMoreThanTenUserPerceivedCharacters) {
    auto alert = makeRegistrationAlert();
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"1555123456", false},
        {"+1555123456", true},
        {"abcdefghijk", true},  // any characters count
        {"e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81",
         false},  // 10 accented letters of two code points each
        {"\xF0\x9F\x87\xA8\xF0\x9F\x87\xA6"
         "0123456789",
         true},  // a flag (two code points) and 10 digits
    };
    for (const auto& test : cases) EXPECT_EQ(alert->isValidPhoneNuber(test.text), test.valid) << test.text;
}

TEST_F(SDKViewControllerTest, DialogDataPresentsTheAttestationDialog) {
    // Process-wide state, set before the post so that it agrees with the type in the posted data.
    notificationType = "attestation-ssn";
    postDialogData({{"title", Value("Tolva Bank")},
                    {"body", Value("Please confirm the last 4 digits of your SSN")},
                    {"notificationId", Value("push-1")},
                    {"notificationType", Value("attestation-ssn")}});
    auto alert = openAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Tolva Bank");
    EXPECT_EQ(alert->message(), "Please confirm the last 4 digits of your SSN");
    EXPECT_TRUE(actionTitled(*alert, "Verify"));
    ASSERT_TRUE(notificationObj);
    EXPECT_EQ(notificationObj->id, "push-1");
    EXPECT_TRUE(console.contains("Notification Type:Optional(\"attestation-ssn\")"));
    // Closes the dialog, so that the next openAlert() can find just the alert of the next post.
    // The later check that no alert is open depends on this too.
    ASSERT_TRUE(alert->tapAction(actionTitled(*alert, "Decline")));

    // Missing texts are empty; a title that is no text clears the dialog data and shows nothing.
    postDialogData({{"body", Value("B")}, {"notificationType", Value("attestation-dob")}});
    ASSERT_TRUE(openAlert());
    EXPECT_EQ(openAlert()->title(), "");
    ASSERT_TRUE(openAlert()->tapAction(actionTitled(*openAlert(), "Decline")));

    // A title of the wrong kind is treated differently from a missing one: the missing title above
    // became an empty text, while the number 5 stops the dialog and leaves notificationObj null,
    // although body and type are usable.
    postDialogData({{"title", Value(5)}, {"body", Value("B")}, {"notificationType", Value("attestation-dob")}});
    EXPECT_FALSE(openAlert());
    EXPECT_FALSE(notificationObj);

    // Without a type there is no dialog; without user info the post is ignored.
    postDialogData({{"title", Value("T")}, {"body", Value("B")}, {"notificationId", Value("9")}});
    EXPECT_FALSE(openAlert());
    // The data is stored even though no dialog opens, which is why the id can be read here.
    EXPECT_EQ(notificationObj->id, "9");
    postDialogData({});
    // An empty dictionary counts as no user info, so the object from the previous post stays in
    // place.
    EXPECT_EQ(notificationObj->id, "9");
}

// ScreenFixture puts a plain UIViewController at the root, so no SDKViewController is there to
// answer the post except the one the test makes.
class SDKViewControllerAloneTest : public ScreenFixture {};

TEST_F(SDKViewControllerAloneTest, AScreenWhoseViewHasNotLoadedDoesNotAnswer) {
    ConsoleCapture console;
    // The screen is built but not placed in the window, so nothing has asked for its view yet.
    auto notLoaded = screenWithLayout<SDKViewController>(buildCustomerScreen);
    foundation::NotificationCenter::defaultCenter().post(
        kShowPopUpNotification, {}, {{"title", Value("T")}, {"notificationType", Value("attestation-ssn")}});
    // The null object and the absent console line together show that the post was not handled,
    // rather than handled without a dialog.
    EXPECT_FALSE(notificationObj);
    EXPECT_FALSE(console.contains("Notification Type:"));

    window->setRootViewController(notLoaded);  // loads its view: from now on it answers
    foundation::NotificationCenter::defaultCenter().post(
        kShowPopUpNotification, {}, {{"title", Value("T")}, {"notificationType", Value("attestation-ssn")}});
    // The same data as before now opens an alert, so the loaded view is what made the difference.
    EXPECT_TRUE(std::dynamic_pointer_cast<uikit::UIAlertController>(notLoaded->presentedViewController()));
}

}  // namespace
