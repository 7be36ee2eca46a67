#pragma once
// The fixture of the facade tests: the token fixture (a loopback "/register" answering
// kToken by default) plus a loopback "/checkin" handing out credentials, a started test
// instance of the facade, and a stand-in for cloud messaging's class.

#include <memory>
#include <optional>
#include <string>

#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/tests/TokenFixture.h"
#include "platform/dispatch/MainThread.h"
#include "platform/runtime/ClassRegistry.h"
#include "testing/FakeCheckinServer.h"

namespace vedtest::instanceid {

inline constexpr const char kToken[] = "fake-default-token";

// What a token handler was called with, and whether on the main thread.
struct TokenAnswer {
    std::optional<std::string> token;
    foundation::ErrorPtr error;
    bool onMainThread = false;
};

// Cloud messaging as the facade sees it: the class "VEDMessaging", optionally answering
// "messaging" with an instance that optionally answers "isAutoInitEnabled".
class MessagingDouble : public runtime::Object {
public:
    bool autoInitEnabled = true;
};

struct MessagingShape {
    bool answersMessaging = false;
    bool returnsInstance = false;
    bool answersAutoInit = false;
    bool autoInitEnabled = false;
};

inline std::shared_ptr<runtime::Class> messagingClass(MessagingShape shape = {}) {
    auto cls = runtime::Class::make<MessagingDouble>(kVIVUrudorodIZMessagingSDKClassString);
    if (shape.answersMessaging) {
        auto instance = shape.returnsInstance ? std::make_shared<MessagingDouble>() : nullptr;
        if (instance) instance->autoInitEnabled = shape.autoInitEnabled;
        cls->addClassMethod<runtime::Id()>(kVIVUrudorodIZMessagingSelector, [instance] { return instance; });
    }
    if (shape.answersAutoInit) {
        cls->addInstanceMethod<MessagingDouble, bool()>(kVIVUrudorodIZMessagingIsAutoInitEnabledSelector,
                                                        [](MessagingDouble& self) { return self.autoInitEnabled; });
    }
    return cls;
}

class FacadeFixture : public TokenFixture {
protected:
    void SetUp() override {
        TokenFixture::SetUp();
        storeCurrentLocale();
        ASSERT_TRUE(checkinServer.start());
        environment.set(kVIVUrudorodIZCheckinURLVariable, checkinServer.checkinURL());
        checkinServer.replyWithCredentials(4000123456789, 9000987654321, int64_t(clock().now() * 1000));
        server.replyWithLines({{"token", kToken}});
    }
    void TearDown() override {
        checkinServer.stop();
        TokenFixture::TearDown();
    }

    static std::shared_ptr<VEDOptions> options(const std::string& senderID) {
        return std::make_shared<VEDOptions>(
            foundation::Dictionary{{kVEDVURSenderID, senderID}, {kVEDVazuruAppID, kAppID}});
    }
    // A new test instance, configured with the sender ID.
    std::shared_ptr<VIVUrudorodIZ> configuredInstance() {
        auto instance = VIVUrudorodIZ::instanceIDForTests();
        instance->configureInstanceIDWithOptions(options(kSenderID), nullptr);
        return instance;
    }

    // A handler that keeps its answer; `answers` must outlive the calls.
    static VIVUrudorodIZTokenHandler keep(std::vector<TokenAnswer>& answers) {
        return [&answers](std::optional<std::string> token, foundation::ErrorPtr error) {
            answers.push_back({std::move(token), std::move(error), dispatch::isMainThread()});
        };
    }
    // The default token once a fetch has answered.
    TokenAnswer fetchDefaultToken(VIVUrudorodIZ& instance) {
        std::vector<TokenAnswer> answers;
        instance.defaultTokenWithHandler(keep(answers));
        EXPECT_TRUE(pumpUntil([&] { return !answers.empty(); }));
        return answers.empty() ? TokenAnswer{} : answers[0];
    }

    vedtest::FakeCheckinServer checkinServer;
};

}  // namespace vedtest::instanceid
