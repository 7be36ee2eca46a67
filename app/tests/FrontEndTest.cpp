/*
 * Runs the app as a whole under the terminal front end: a script of commands goes in as a stream,
 * `terminal::run` starts the application, and the tests judge the round by its exit status, the
 * captured console lines and the requests that reached a fake central service. The property list
 * and the service's URL have to be in place before `runApp`, which returns when the script is
 * over. Blocks that a test puts on the main queue beforehand are carried out during that run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/Console.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/NotificationAlert/VerificationStatus.h"
#include "app/PushGlobals.h"
#include "app/Terminal/Terminal.h"
#include "app/Testing.h"
#include "platform/corvane/CorvaneSDK.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationMain.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "testing/AppFixture.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

namespace {

class FrontEndTest : public vedtest::AppFixture {
protected:
    vedtest::FakeHttpServer centralService;
    ConsoleCapture console;

    void SetUp() override {
        AppFixture::SetUp();
        // The app gets the property list from its own sources, so the tests run with the settings
        // it really declares.
        auto info = foundation::FileManager::readDictionary(
            (std::filesystem::path(APP_SOURCE_DIR) / "Resources" / "Info.plist").string());
        ASSERT_TRUE(info);
        writeInfoPlist(*info);
        ASSERT_TRUE(centralService.start());
        URLConstants().setKernhausURL(centralService.baseURL());
    }
    void TearDown() override {
        centralService.stop();
        AppFixture::TearDown();
    }

    // Answers the exit status: 0 when the commands were carried out, 1 after a refused or unknown
    // one. The hang limit goes in as a command line option, and a test shortens it when it wants
    // to reach it.
    int runApp(const std::string& script, double hangSeconds = vedtest::kHangSeconds) {
        std::istringstream input(script);
        // `argv` needs writable characters, so the arguments are named strings that live until the
        // run returns. The closing nullptr is not counted in the 3.
        std::string name = "verification-app", option = "--hang-seconds", seconds = std::to_string(hangSeconds);
        char* argv[] = {name.data(), option.data(), seconds.data(), nullptr};
        return terminal::run(3, argv, input, true,
                             [] { return uikit::UIApplicationMain(1, nullptr, std::nullopt, "AppDelegate"); });
    }
    // Compares whole lines. Where only part of a line is known beforehand, as with the device
    // token, the tests use `console.contains` instead.
    bool printed(const std::string& line) const {
        for (const auto& candidate : console.lines()) {
            if (candidate == line) return true;
        }
        return false;
    }
};

TEST_F(FrontEndTest, ALocalNotificationTheAppSchedulesIsShown) {
    // The block is queued before the app exists and asks for the shared application only when the
    // main queue gets to it, during the run.
    dispatch::Queue::main()->async([] {
        uikit::UILocalNotification notification;
        // Zero seconds is the start of 1970, and the line shows it in GMT, so the expected text
        // does not depend on the machine's time zone.
        notification.fireDate = foundation::Date(0);
        notification.alertBody = "Sale";
        uikit::UIApplication::sharedApplication()->scheduleLocalNotification(notification);
    });
    EXPECT_EQ(runApp("quit\n"), 0);
    EXPECT_TRUE(printed("ui| local notification at 1970-01-01 00:00:00 GMT {\"alertBody\":\"Sale\"}"));
}

TEST_F(FrontEndTest, APushAnsweredWithVerifySetsTheFlagThroughTheCentralService) {
    centralService.route("PUT", "/notification/response/attestation", vedtest::FakeReply::withBody(200, "{}"));
    // The script answers the permission prompt, delivers a push that opens the alert, types the
    // four digits and presses Verify, which sends the request checked at the end.
    int status = runApp(
        "allow\n"
        "show\n"
        "push fg {\"type\":\"attestation-ssn\",\"id\":\"77\",\"aps\":{\"alert\":{\"title\":\"Check\",\"body\":\"Please "
        "confirm the last 4 digits of your SSN\"}}}\n"
        "type field 1234\n"
        "press Verify\n"
        "idle\n"
        "quit\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(printed("Permission granted: true"));
    EXPECT_TRUE(console.contains("DEVICE TOKEN::::"));
    EXPECT_TRUE(printed("ui| tab bar: [Customer] | Agent | Settings"));
    EXPECT_TRUE(printed("ui| alert \"Check\""));
    EXPECT_TRUE(printed("ui|   action \"Verify\""));
    EXPECT_TRUE(console.contains("ui| field \"1234\""));
    EXPECT_TRUE(printed("ui| alert \"Check\" closed"));
    // The flag is static and outlives the run, so it can be read after the app has ended.
    EXPECT_TRUE(VerificationStatus::ssnVerified);

    auto requests = centralService.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto body = foundation::Value::fromJSON(requests[0].body);
    ASSERT_TRUE(body);
    // The digits travel as text and not as a number, which would lose leading zeros. The push's
    // "id" comes back as "notificationId".
    EXPECT_EQ(*body->find("userInput"), foundation::Value("1234"));
    EXPECT_EQ(*body->find("notificationId"), foundation::Value("77"));
}

// Main-queue work that goes on in steps, each block queueing the next (as a permission
// answer that goes on to register for pushes does), has ended before the next command:
// what it prints comes before the command's echo.
TEST_F(FrontEndTest, TheNextCommandWaitsForMainQueueWorkThatQueuesMoreWork) {
    struct Steps {
        // Counts down one block at a time: `run(2000)` queues `run(1999)`, and so on to `run(0)`,
        // which prints. There is never more than one of these blocks waiting, so a wait that
        // covered only the work already queued would end far too early.
        static void run(int left) {
            if (left == 0) return print("steps done");
            dispatch::Queue::main()->async([left] { run(left - 1); });
        }
    };
    dispatch::Queue::main()->async([] { Steps::run(2000); });
    EXPECT_EQ(runApp("show\nquit\n"), 0);
    auto lines = console.lines();
    auto done = std::find(lines.begin(), lines.end(), "steps done");
    auto echo = std::find(lines.begin(), lines.end(), "ui| > show");
    // Both lines must be there before their positions are compared, since a missing one would
    // count as the end of the list.
    ASSERT_NE(done, lines.end());
    ASSERT_NE(echo, lines.end());
    EXPECT_LT(done - lines.begin(), echo - lines.begin()) << "\"steps done\" came after the next command's echo";
}

TEST_F(FrontEndTest, RefusalsSayWhyAndMakeTheExitStatusOne) {
    // The order of the commands matters. The first press comes before any alert, the second finds
    // one with only two digits typed, and the tab bar is tried while the alert covers it. Decline
    // then closes the alert, so that "tab nowhere" is refused for its name and not for the cover.
    const int status = runApp(
        "# a comment\n"
        "press Verify\n"
        "allow\n"
        "allow\n"
        "push fg {\"type\":\"attestation-ssn\",\"id\":\"1\",\"aps\":{\"alert\":{\"title\":\"Check\",\"body\":\"your "
        "SSN\"}}}\n"
        "type field 12\n"
        "press Verify\n"
        "type field 3x\n"
        "tab Agent\n"
        "press Decline\n"
        "tab nowhere\n"
        "push fg [1]\n"
        "wait soon\n"
        "await rain\n"
        "quit\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(printed("ui| refused: no alert is open"));
    EXPECT_TRUE(printed("ui| refused: no permission prompt is open")) << "the prompt was answered already";
    EXPECT_TRUE(printed("ui| refused: \"Verify\" is disabled"));
    EXPECT_TRUE(printed("ui| refused: \"x\" is not on the number pad"));
    EXPECT_TRUE(printed("ui| refused: the tab bar is covered by the alert \"Check\""));
    EXPECT_TRUE(printed("ui| refused: no tab \"nowhere\""));
    EXPECT_TRUE(printed("ui| refused: the push payload is not a JSON object"));
    EXPECT_TRUE(printed("ui| refused: wait needs a number of seconds"));
    EXPECT_TRUE(printed("ui| refused: await needs push"));
    // The alert was declined and Verify never went through, so there is neither a flag nor a
    // request.
    EXPECT_FALSE(VerificationStatus::ssnVerified);
    EXPECT_EQ(centralService.requestCount(), 0u);
}

// Only a hang ends the wait for a push, and the round then says that the step did not happen.
TEST_F(FrontEndTest, AnAwaitedPushThatNeverComesIsRefusedAtTheHangLimit) {
    // The limit reaches the app as "0.050000" and is printed back as 0.05.
    EXPECT_EQ(runApp("await push\nquit\n", 0.05), 1);
    EXPECT_TRUE(printed("ui| refused: no push arrived within 0.05 seconds"));
}

TEST_F(FrontEndTest, AnUnknownCommandMakesTheExitStatusOneAndCarriedOutOnesLeaveItZero) {
    // This script has no quit: the end of the input ends the run as well, with status 0.
    EXPECT_EQ(runApp("show\nwait 0.01\n"), 0);
    // The good command after the unknown one does not bring the status back to 0.
    EXPECT_EQ(runApp("show\nfrobnicate\nshow\n"), 1);
    EXPECT_TRUE(printed("ui| unknown command \"frobnicate\" (try help)"));
}

}  // namespace
