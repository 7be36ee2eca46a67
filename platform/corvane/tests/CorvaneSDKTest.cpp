/*
 * Drives the SDK against a fake HTTP server and checks the dialog made from a push, the request a
 * confirmation sends and the answers that come back. The fixture points the SDK at the server for
 * the length of a test. Each confirmation records its outcome in an Answer from the SDK's queue,
 * while the test turns the main run loop until it lands.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/corvane/CorvaneSDK.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/AppFixture.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

namespace vedtest {
namespace {

using namespace ::corvane;

using foundation::Dictionary;
using foundation::Value;

// Collects one confirmation's outcome. The fields are written together under the mutex, so once
// hasArrived returns true the test can read the others without locking.
struct Answer {
    dispatch::Mutex mutex;
    bool arrived = false;
    bool onMainThread = false;
    std::optional<std::string> status;
    std::optional<std::string> error;

    // The returned function holds a bare pointer to this Answer, which must outlive the
    // confirmation.
    CorvaneSDK::ConfirmationCompletion recorder() {
        return [this](std::optional<std::string> s, std::optional<std::string> e) {
            dispatch::MutexLock lock(mutex);
            arrived = true;
            onMainThread = dispatch::isMainThread();
            status = std::move(s);
            error = std::move(e);
        };
    }
    bool hasArrived() {
        dispatch::MutexLock lock(mutex);
        return arrived;
    }
};

class CorvaneTest : public vedtest::AppFixture {
protected:
    vedtest::FakeHttpServer server;

    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(server.start());
        // Captures the fixture, which is why TearDown has to clear it: the SDK's state outlives
        // the fixture, and its own reset leaves the provider in place.
        CorvaneSDK::setCentralServiceBaseURLProvider([this] { return server.baseURL(); });
    }
    void TearDown() override {
        server.stop();
        CorvaneSDK::setCentralServiceBaseURLProvider(nullptr);
        AppFixture::TearDown();
    }

    // Fills a local by reference, which works because the SDK calls back before it returns;
    // nullopt means it did not call at all.
    static std::optional<Dictionary> dialogFor(const Dictionary& payload) {
        std::optional<Dictionary> dialog;
        CorvaneSDK::didReceiveRemoteNotification(payload, [&](const Dictionary& data) { dialog = data; });
        return dialog;
    }
    // The time limit makes a lost answer fail the test instead of hanging it.
    bool waitFor(Answer& answer) {
        return foundation::RunLoop::main().runUntil([&] { return answer.hasArrived(); }, vedtest::kHangSeconds);
    }
};

TEST_F(CorvaneTest, DialogDataComesFromThePayloadBeforeTheCallReturns) {
    Dictionary alert{{"title", "T"}, {"body", "B"}};
    auto dialog = dialogFor({{"aps", Dictionary{{"alert", alert}}},
                             {"id", "42"},
                             {"type", "attestation-ssn"},
                             {"callback_minutes", foundation::Array{5, 10, 15}}});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(*dialog, (Dictionary{{"title", "T"},
                                   {"body", "B"},
                                   {"notificationId", "42"},
                                   {"notificationType", "attestation-ssn"},
                                   {"callback_minutes", "[5,10,15]"}}));

    // The payload has no id, title or minutes: the first two are left out, while callback_minutes
    // falls back to "[]". The numeric type stays a number.
    EXPECT_EQ(*dialogFor({{"aps", Dictionary{{"alert", "plain words"}}}, {"type", 7}}),
              (Dictionary{{"body", "plain words"}, {"notificationType", 7}, {"callback_minutes", "[]"}}))
        << "a plain-text alert is the body; values are copied as they are";
    // The space survives, which shows that the text is passed through and not parsed and written
    // again.
    EXPECT_EQ((*dialogFor({{"callback_minutes", "[1, 2]"}}))["callback_minutes"], Value("[1, 2]"));

    CorvaneSDK::setAnswersPushes(false);
    EXPECT_FALSE(dialogFor({{"id", "1"}})) << "switched to never answer";
}

TEST_F(CorvaneTest, AConfirmationIsAPutToTheCentralServiceAnsweredWithTheStatusOnTheFrameworksQueue) {
    server.route("PUT", "/notification/response/attestation", vedtest::FakeReply::withBody(202, "{}"));
    foundation::UserDefaults::standardUserDefaults()->setObject(Value("+15550100"), "MobileNumber");
    // Sent only for its side effect: "n-7" is remembered and must turn up in the request body
    // below. The type in that body comes from the confirmation's userData instead.
    dialogFor({{"id", "n-7"}, {"type", "attestation-dob"}});

    Answer answer;
    CorvaneSDK::sendUserConfirmation({{"userInput", "01/02/1990"}, {"attestationType", "attestation-dob"}},
                                     answer.recorder());
    ASSERT_TRUE(waitFor(answer));
    EXPECT_EQ(answer.status, "202");
    EXPECT_EQ(answer.error, std::nullopt);
    EXPECT_FALSE(answer.onMainThread);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Compared after parsing, so the layout of the JSON text does not matter.
    EXPECT_EQ(Value::fromJSON(requests[0].body), Value(Dictionary{{"notificationId", "n-7"},
                                                                  {"notificationType", "attestation-dob"},
                                                                  {"userInput", "01/02/1990"},
                                                                  {"phone_number", "+15550100"}}));
}

TEST_F(CorvaneTest, FailuresAndSwitchesAnswerWithoutAStatus) {
    Answer unreachable;
    // Whether the text is refused as a URL or the request fails, the answer must be an error with
    // no status.
    CorvaneSDK::setCentralServiceBaseURLProvider([] { return std::string("not a url"); });
    CorvaneSDK::sendUserConfirmation({}, unreachable.recorder());
    ASSERT_TRUE(waitFor(unreachable));
    EXPECT_EQ(unreachable.status, std::nullopt);
    EXPECT_TRUE(unreachable.error);

    Answer fixed;
    // The bad provider is still installed, so this text can only come from the override, which is
    // looked at first.
    CorvaneSDK::setConfirmationOverride(ConfirmationOverride::answering(std::nullopt, "You are not authenticated"));
    CorvaneSDK::sendUserConfirmation({}, fixed.recorder());
    ASSERT_TRUE(waitFor(fixed));
    EXPECT_EQ(fixed.error, "You are not authenticated");

    Answer never;
    CorvaneSDK::setConfirmationOverride(ConfirmationOverride::neverAnswering());
    CorvaneSDK::sendUserConfirmation({}, never.recorder());
    // An absence cannot be waited for, so the loop runs for a fixed spell and the flag must still
    // be down.
    foundation::RunLoop::main().runFor(30);
    EXPECT_FALSE(never.hasArrived());
    // Covers all three cases: none of them reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace vedtest
