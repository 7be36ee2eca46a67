/*
 * Checks what the app delegate does at launch and when a push arrives. The launch tests set the
 * permission decision and the token or failure in advance, then wait on console lines, because the
 * replies come after the launch call has returned. The push tests hand a payload to the
 * notification center, and an observer records what was posted for the customer screen together
 * with the globals at that moment. Two smaller tests cover the scene configuration and the
 * entitlements in the built bundle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/Console.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/tests/ScreenFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/RemoteNotifications.h"
#include "testing/Patience.h"

namespace {

using foundation::Array;
using foundation::Dictionary;

class AppDelegateTest : public ScreenFixture {
protected:
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    std::shared_ptr<uikit::UIApplication> application = uikit::UIApplication::sharedApplication();
    ConsoleCapture console;

    void SetUp() override {
        ScreenFixture::SetUp();
        // The member was first filled when the fixture was constructed, before the base SetUp()
        // ran. Fetching it again makes sure that the delegate goes to the application now in use.
        application = uikit::UIApplication::sharedApplication();
        application->setDelegate(delegate);
    }
    void launchWithPermission(bool allowed) {
        // Has to be decided before the launch, which is what asks for permission.
        usernotifications::UNUserNotificationCenter::currentNotificationCenter()->setAuthorizationDecision(allowed);
        EXPECT_TRUE(delegate->application(*application, Dictionary{}));
        // Waits for a console line instead of a fixed time: the token line ends a granted launch,
        // the permission line a refused one.
        foundation::RunLoop::main().runUntil([&] { return console.contains(allowed ? "DEVICE TOKEN" : "Permission"); },
                                             vedtest::kHangSeconds);
        settle();
    }
};

TEST_F(AppDelegateTest, AGrantedLaunchStoresTheTokenAsLowerCaseHexWithLeadingZeros) {
    foundation::Data token;
    // Steps of 8 begin with 0x00 and 0x08, which would each lose a digit if printed without
    // padding, and later reach bytes with letters, which show the case. The 32 bytes make 64 hex
    // digits.
    for (int byte = 0; byte < 32; ++byte) token.push_back(uint8_t(byte * 8));  // 0x00, 0x08, 0x10 ... 0xf8
    uikit::RemoteNotifications::setDeviceTokenOverride(token);
    launchWithPermission(true);

    std::string expected = "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8";
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Permission granted: true", "Registration complete...",
                                                         "DEVICE TOKEN::::" + expected}));
    EXPECT_EQ(URLConstants().getDeviceToken(), expected);
    EXPECT_EQ(usernotifications::UNUserNotificationCenter::currentNotificationCenter()->delegate(), delegate);
}

TEST_F(AppDelegateTest, ARefusalOrAFailedRegistrationKeepsTheStoredToken) {
    URLConstants().setDeviceToken("kept");
    launchWithPermission(false);
    // Leaves time for a registration that must not happen; without the pause its line could be
    // missing merely because it was late.
    pass(1);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Permission granted: false"}));
    EXPECT_EQ(URLConstants().getDeviceToken(), "kept");

    console.clear();
    uikit::RemoteNotifications::setRegistrationFailure(uikit::RemoteNotifications::defaultRegistrationFailure());
    // Forgets the refusal from the first half, in memory here and on disk in the next line, so
    // that the second launch can be decided anew.
    usernotifications::UNUserNotificationCenter::resetForTesting();
    std::filesystem::remove_all(containerPath() + "/Library/UserNotifications");
    launchWithPermission(true);
    // The failure is printed after the permission line, so a second line means that registration
    // has reported back.
    foundation::RunLoop::main().runUntil([&] { return console.lines().size() == 2; }, vedtest::kHangSeconds);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Permission granted: true", "Failed to register for remote notifications"}));
    EXPECT_EQ(URLConstants().getDeviceToken(), "kept");
}

TEST_F(AppDelegateTest, EachSceneGetsTheDefaultConfigurationWithItsRole) {
    uikit::UISceneSession session(uikit::UIWindowSceneSessionRoleApplication, "s");
    auto configuration = delegate->application(*application, session, uikit::UISceneConnectionOptions{});
    EXPECT_EQ(configuration->name(), "Default Configuration");
    EXPECT_EQ(configuration->role(), uikit::UIWindowSceneSessionRoleApplication);
}

// Needs no screen, as it reads the bundle beside the app binary that VERIFICATION_APP names. The
// whole dictionary is compared, so an extra entitlement fails as well.
TEST(AppBundle, CarriesThePushEntitlementForDevelopment) {
    const std::string bundle = std::filesystem::path(VERIFICATION_APP).string() + ".bundle";
    auto entitlements = foundation::FileManager::readDictionary(bundle + "/verification-app.entitlements");
    ASSERT_TRUE(entitlements);
    EXPECT_EQ(*entitlements, (Dictionary{{"aps-environment", foundation::Value("development")}}));
}

// What the app did with one push: what reached the customer screen, and the globals then.
struct Delivery {
    bool posted = false;
    Dictionary dialogData;
    // Empty when nothing was posted and also when no type was set at the post; posted tells the
    // two apart.
    std::optional<std::string> typeAtPost;
    std::optional<NotificationObject> objectAtPost;
};

class PushEntryTest : public AppDelegateTest {
protected:
    uint64_t observer = 0;
    Delivery delivery;

    void SetUp() override {
        AppDelegateTest::SetUp();
        // Copies the globals inside the callback, at the moment of the post. Read after settle(),
        // they would not show whether they had been filled before the dialog data went out.
        observer = foundation::NotificationCenter::defaultCenter().addObserver(
            kShowPopUpNotification, {}, [this](const foundation::Notification& note) {
                delivery = Delivery{true, note.userInfo, notificationType, notificationObj};
            });
    }
    void TearDown() override {
        // Comes before the base tear-down: the callback captures this and must not be called once
        // the fixture is gone.
        foundation::NotificationCenter::defaultCenter().removeObserver(observer);
        AppDelegateTest::TearDown();
    }
    void arrive(const Dictionary& payload, bool tapped = false) {
        auto center = usernotifications::UNUserNotificationCenter::currentNotificationCenter();
        // These tests skip the launch, which would otherwise have put the delegate in place.
        center->setDelegate(delegate);
        center->deliverRemoteNotification(payload, tapped ? usernotifications::RemoteDelivery::Tapped
                                                          : usernotifications::RemoteDelivery::ArrivedInFront);
        settle();
    }
};

TEST_F(PushEntryTest, APushFillsTheGlobalsBeforeTheFrameworkAndItsDialogDataIsPosted) {
    Dictionary alert{{"title", "T"}, {"body", "B"}};
    arrive({{"type", "attestation-ssn"},
            {"id", "42"},
            {"aps", Dictionary{{"alert", alert}}},
            {"callback_minutes", Array{5, 10, 15}}});
    ASSERT_TRUE(delivery.posted);
    EXPECT_EQ(delivery.typeAtPost, "attestation-ssn");
    ASSERT_TRUE(delivery.objectAtPost);
    EXPECT_EQ(delivery.objectAtPost->title, "T");
    EXPECT_EQ(delivery.objectAtPost->body, "B");
    EXPECT_EQ(delivery.objectAtPost->id, "42");
    EXPECT_EQ(notificationID, "42");
    EXPECT_EQ(delivery.dialogData.at("notificationType"), foundation::Value("attestation-ssn"));

    auto lines = console.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Foreground notification handler");
    // One entry with a line break inside it, so the seven counted above are entries and not lines
    // of text.
    EXPECT_EQ(lines[2], "Notification Id:42\nCallback time:0");
    EXPECT_EQ(lines[3], "I am here");
    EXPECT_EQ(lines[4].rfind("Dialog Data:", 0), 0u);
    EXPECT_EQ(lines[5], "Best method:[\"5\", \"10\", \"15\"]");
    // The seven characters of "5,10,15" one by one, commas included, where the entry before lists
    // the three numbers whole.
    EXPECT_EQ(lines[6], "Callabck Minutes:[\"5\", \",\", \"1\", \"0\", \",\", \"1\", \"5\"]");
}

TEST_F(PushEntryTest, PayloadTable) {
    struct Case {
        const char* name;
        Dictionary payload;
        bool tapped;
        bool reachesScreen;
        std::string firstLine;
        std::string title;
        std::string body;
    };
    // A plain-text alert still reaches the screen, with an empty title and body. A missing id or a
    // type that is not a string stops the push. An empty firstLine means nothing was printed: that
    // holds for pushes refused in front, while a refused one that was tapped has already printed
    // its handler line.
    std::vector<Case> cases{
        {"plain-text alert",
         {{"type", "attestation-dob"}, {"id", "7"}, {"aps", Dictionary{{"alert", "words"}}}},
         false,
         true,
         "Foreground notification handler",
         "",
         ""},
        {"tapped",
         {{"type", "attestation-dob"}, {"id", "8"}, {"aps", Dictionary{{"alert", Dictionary{{"body", "b"}}}}}},
         true,
         true,
         "Background notification handler",
         "",
         "b"},
        {"no id", {{"type", "attestation-ssn"}}, false, false, "", "", ""},
        {"numeric type", {{"type", 3}, {"id", "9"}}, false, false, "", "", ""},
        {"numeric type, tapped", {{"type", 3}, {"id", "9"}}, true, false, "Background notification handler", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused rows check that the globals are unset, so what the accepted rows before them
        // stored has to go first.
        app::resetForTesting();
        delivery = {};
        console.clear();
        arrive(c.payload, c.tapped);
        EXPECT_EQ(delivery.posted, c.reachesScreen);
        // Turns an empty capture into "", since front() must not be called on an empty vector.
        EXPECT_EQ(console.lines().empty() ? std::string() : console.lines().front(), c.firstLine);
        if (c.reachesScreen) {
            EXPECT_EQ(notificationObj->title, c.title);
            EXPECT_EQ(notificationObj->body, c.body);
            EXPECT_TRUE(console.contains("Callback time:0"));
        } else {
            EXPECT_EQ(notificationType, std::nullopt) << "a refused push changes no global";
            EXPECT_EQ(notificationObj.has_value(), false);
            EXPECT_FALSE(console.contains("Notification Id:"));
        }
    }
}

TEST_F(PushEntryTest, AFrameworkThatNeverAnswersShowsNoDialogButTheGlobalsStay) {
    // With the framework silent, the globals checked below can only have been filled without its
    // answer, and the missing post shows that the dialog data waits for it.
    corvane::CorvaneSDK::setAnswersPushes(false);
    arrive({{"type", "attestation-address"}, {"id", "5"}});
    EXPECT_FALSE(delivery.posted);
    EXPECT_EQ(notificationType, "attestation-address");
    EXPECT_EQ(notificationID, "5");
}

}  // namespace
