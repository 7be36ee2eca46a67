#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

using namespace ::usernotifications;

class CenterTest : public vedtest::AppFixture {
protected:

    struct Answer {
        std::mutex mutex;
        std::vector<std::pair<bool, bool>> answers;  // granted, on the main thread
        size_t count() {
            std::lock_guard lock(mutex);
            return answers.size();
        }
    };
    UNUserNotificationCenter::AuthorizationHandler recordInto(Answer& answer) {
        return [&answer](bool granted, foundation::ErrorPtr error) {
            EXPECT_EQ(error, nullptr);
            std::lock_guard lock(answer.mutex);
            answer.answers.emplace_back(granted, dispatch::isMainThread());
        };
    }
    bool waitFor(Answer& answer, size_t count) {
        return foundation::RunLoop::main().runUntil([&] { return answer.count() >= count; }, 2);
    }
};

TEST_F(CenterTest, TheFirstRequestPromptsAndTheKeptDecisionAnswersLaterOnesOffTheMainThread) {
    std::vector<uint32_t> prompts;
    UNUserNotificationCenter::setPromptPresenter([&](uint32_t options) { prompts.push_back(options); });
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    Answer answer;
    uint32_t options = UNAuthorizationOptionAlert | UNAuthorizationOptionSound | UNAuthorizationOptionBadge;
    EXPECT_EQ(options, 7u);
    center->requestAuthorizationWithOptions(options, recordInto(answer));
    center->requestAuthorizationWithOptions(options, recordInto(answer));
    foundation::RunLoop::main().runFor(1);
    EXPECT_EQ(prompts, (std::vector<uint32_t>{7}));
    EXPECT_EQ(answer.count(), 0u) << "nothing answers before the user decides";
    EXPECT_TRUE(center->isPromptOpen());

    EXPECT_TRUE(center->answerPrompt(true));
    EXPECT_FALSE(center->answerPrompt(false)) << "the prompt is closed";
    ASSERT_TRUE(waitFor(answer, 2));
    EXPECT_EQ(answer.answers, (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}}));

    relaunch();
    UNUserNotificationCenter::resetForTesting();
    UNUserNotificationCenter::currentNotificationCenter()->requestAuthorizationWithOptions(options, recordInto(answer));
    ASSERT_TRUE(waitFor(answer, 3));
    EXPECT_EQ(answer.answers.back(), (std::pair<bool, bool>{true, false}));
    EXPECT_EQ(UNUserNotificationCenter::currentNotificationCenter()->authorizationStatus(),
              UNAuthorizationStatus::Authorized);
}

TEST_F(CenterTest, ADecisionMadeBeforehandAnswersWithoutAPrompt) {
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    center->setAuthorizationDecision(false);
    Answer answer;
    center->requestAuthorizationWithOptions(UNAuthorizationOptionAlert, recordInto(answer));
    ASSERT_TRUE(waitFor(answer, 1));
    EXPECT_FALSE(answer.answers[0].first);
    EXPECT_FALSE(center->isPromptOpen());
}

struct Recorder : runtime::Object, UNUserNotificationCenterDelegate {
    std::vector<std::string> log;
    void userNotificationCenter(UNUserNotificationCenter&, const std::shared_ptr<UNNotification>& notification,
                                std::function<void(uint32_t)>) override {
        const auto& content = notification->request().content();
        log.push_back(std::string("front ") + (dispatch::isMainThread() ? "main " : "other ") + content.title + "/" +
                      content.body + " " + content.userInfo.at("id").description());
    }
    void userNotificationCenter(UNUserNotificationCenter&, const std::shared_ptr<UNNotificationResponse>& response,
                                std::function<void()>) override {
        log.push_back("tapped " + response->actionIdentifier() + " " +
                      response->notification().request().content().body);
    }
};

TEST_F(CenterTest, RemotePayloadsReachTheDelegateOnTheMainQueue) {
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    auto delegate = std::make_shared<Recorder>();
    center->setDelegate(delegate);
    foundation::Dictionary alert{{"title", "T"}, {"body", "B"}};
    center->deliverRemoteNotification({{"aps", foundation::Dictionary{{"alert", alert}}}, {"id", "42"}},
                                      RemoteDelivery::ArrivedInFront);
    center->deliverRemoteNotification({{"aps", foundation::Dictionary{{"alert", "plain"}}}, {"id", 7}},
                                      RemoteDelivery::Tapped);
    EXPECT_TRUE(delegate->log.empty());
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(delegate->log,
              (std::vector<std::string>{"front main T/B 42", "tapped UNNotificationDefaultActionIdentifier plain"}));

    delegate.reset();  // held weakly: a gone delegate receives nothing
    center->deliverRemoteNotification({}, RemoteDelivery::Tapped);
    foundation::RunLoop::main().runFor(0.1);
}

}  // namespace
}  // namespace vedtest
