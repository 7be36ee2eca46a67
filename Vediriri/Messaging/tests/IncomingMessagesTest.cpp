// Incoming messages: pushes handled once by their ID, silent pushes and duplicate
// suppression, the links they carry, direct-channel messages for the app's delegate, the
// upstream results as notifications and the upstream dictionary.

#include <gtest/gtest.h>

#include <thread>

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingReceiver.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/NSUserActivity.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/UserDefaults.h"

namespace vedtest::messaging {
namespace {

// An application delegate that records the link operations it is offered. Which of them
// it answers is the registered class's choice.
struct LinkDelegate : runtime::Object, uikit::UIApplicationDelegate {
    std::vector<std::string> calls;  // "activity <type> <url>", "options <url>", "source <url> <app>", "handle <url>"
    // Stays true once a single call has come from another thread, so one check at the end of a
    // test covers the calls before it.
    bool offMainThread = false;
    void record(std::string call) {
        calls.push_back(std::move(call));
        offMainThread = offMainThread || !dispatch::isMainThread();
    }
};

// An app's messaging delegate that records the direct-channel messages it is given.
struct MessageDelegate : runtime::Object {
    // Kept in order of arrival, so the tests can match each message to the call that delivered it.
    std::vector<std::shared_ptr<VEDMessagingRemoteMessage>> messages;
};
// Has no message operation, which sends a direct-channel message down the receiver's warning path.
struct TokenOnlyDelegate : runtime::Object {};

// Builds a class that has just the named operations, since the code under test chooses by what the
// delegate's class answers. Names not matched below are skipped, and an empty list gives a
// delegate that answers no link operation. The class is not registered here; linkDelegate() does
// that.
std::shared_ptr<runtime::Class> linkDelegateClass(const std::vector<std::string>& operations) {
    auto cls = runtime::Class::make<LinkDelegate>("LinkDelegate");
    for (const auto& operation : operations) {
        if (operation == uikit::kUIApplicationContinueUserActivitySelector) {
            cls->addInstanceMethod<LinkDelegate, uikit::UIApplicationContinueUserActivitySignature>(
                operation, [](LinkDelegate& self, auto, std::shared_ptr<NSUserActivity> activity, auto) {
                    // A missing web page URL is recorded as "-", so it shows up as a failed
                    // comparison instead of a null dereference.
                    self.record("activity " + activity->activityType() + " " +
                                (activity->webpageURL() ? activity->webpageURL()->absoluteString() : "-"));
                    return true;
                });
        } else if (operation == uikit::kUIApplicationOpenURLOptionsSelector) {
            cls->addInstanceMethod<LinkDelegate, uikit::UIApplicationOpenURLOptionsSignature>(
                operation, [](LinkDelegate& self, auto, foundation::URL url, foundation::Dictionary options) {
                    // The " +" marks options that are not empty, so an expected call without it
                    // also checks that the options came empty.
                    self.record("options " + url.absoluteString() + (options.empty() ? "" : " +"));
                    return true;
                });
        } else if (operation == uikit::kUIApplicationOpenURLSourceApplicationSelector) {
            cls->addInstanceMethod<LinkDelegate, uikit::UIApplicationOpenURLSourceApplicationSignature>(
                operation, [](LinkDelegate& self, auto, foundation::URL url, std::string source, auto) {
                    self.record("source " + url.absoluteString() + " " + source);
                    return true;
                });
        } else if (operation == uikit::kUIApplicationHandleOpenURLSelector) {
            cls->addInstanceMethod<LinkDelegate, uikit::UIApplicationHandleOpenURLSignature>(
                operation, [](LinkDelegate& self, auto, foundation::URL url) {
                    self.record("handle " + url.absoluteString());
                    return true;
                });
        }
    }
    return cls;
}

class IncomingMessagesTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        messaging_ =
            std::make_shared<VEDMessaging>(nullptr, instanceID, utilities::VZUUserDefaults::standardUserDefaults());
        messaging_->start();
        // Replaces the analytics and local-time steps with recorders that append to steps, so a
        // test can see whether a push was handled and in which order. A test that wants the real
        // steps resets steps_.
        steps_.emplace(VEDMessaging::incomingMessageStepsForTesting(),
                       VEDMessagingIncomingMessageSteps{[this](const foundation::Dictionary& message, const auto&) {
                                                            steps.push_back("analytics " + idOf(message));
                                                        },
                                                        [this](const foundation::Dictionary& message) {
                                                            steps.push_back("local-time " + idOf(message));
                                                            // With false the push is carried on: the first test
                                                            // still sees its link opened after this step.
                                                            return false;
                                                        }});
    }
    // The shared application outlives the test, so its delegate is cleared here. The client may
    // not have been made, hence the check, and it is torn down before the base fixture is.
    void TearDown() override {
        uikit::UIApplication::sharedApplication()->setDelegate(nullptr);
        if (messaging_->client()) messaging_->client()->teardown();
        ClientFixture::TearDown();
    }

    // Gives "-" both for a message without an ID and for an ID that is not a string, so the
    // recorded steps stay readable for anonymous pushes.
    static std::string idOf(const foundation::Dictionary& message) {
        auto found = message.find(kVEDMessagingMessageIDKey);
        return found == message.end() ? "-" : found->second.stringOr("-");
    }
    // Installs an application delegate answering these link operations.
    std::shared_ptr<LinkDelegate> linkDelegate(const std::vector<std::string>& operations) {
        // The new class is built first, then emplace() ends the earlier registration and makes the
        // new one. The delegate is created after that, with its class already registered.
        linkClass_.emplace(linkDelegateClass(operations));
        auto delegate = std::make_shared<LinkDelegate>();
        uikit::UIApplication::sharedApplication()->setDelegate(delegate);
        return delegate;
    }

    std::shared_ptr<VEDMessaging> messaging_;
    // One entry for each step run, such as "analytics m1" followed by "local-time m1"; a push that
    // is dropped early leaves none.
    std::vector<std::string> steps;
    // Declared after steps so that it is destroyed first: the replaced steps write into that
    // vector and must be gone before it is.
    std::optional<foundation::ScopedOverride<VEDMessagingIncomingMessageSteps>> steps_;
    // Keeps the link delegate's class registered; resetting it ends the registration.
    std::optional<runtime::ScopedClass> linkClass_;
};

TEST_F(IncomingMessagesTest, APushIsHandledOnceByItsIDAndAnsweredWithStatusOneEveryTime) {
    auto links = linkDelegate({uikit::kUIApplicationOpenURLOptionsSelector});
    const foundation::Dictionary m1{{kVEDMessagingMessageIDKey, "m1"},
                                    {kVEDMessagingMessageLinkKey, "https://a.example/x"}};
    EXPECT_EQ(messaging_->appDidReceiveMessage(m1).status(), 1);
    // The repeat gets the same status as the first arrival, though it is not handled again. Its ID
    // is still stored a second time, which is why the store lists "m1" twice below.
    EXPECT_EQ(messaging_->appDidReceiveMessage(m1).status(), 1);
    // An empty message is the exception: status 0, and no step is run for it.
    EXPECT_EQ(messaging_->appDidReceiveMessage({}).status(), 0);
    // Without an ID a push is handled every time.
    const foundation::Dictionary anonymous{{"key", "value"}};
    (void)messaging_->appDidReceiveMessage(anonymous);
    (void)messaging_->appDidReceiveMessage(anonymous);

    // Five pushes leave three pairs: one for "m1" and one for each anonymous push, with nothing
    // from the repeated "m1" or the empty message.
    EXPECT_EQ(steps, (std::vector<std::string>{"analytics m1", "local-time m1", "analytics -", "local-time -",
                                               "analytics -", "local-time -"}));
    EXPECT_EQ(links->calls, std::vector<std::string>{"options https://a.example/x"});
    // The ID waits in the store to be reported as received at the next login.
    EXPECT_EQ(messaging_->rmq2Manager()->unackedS2dRmqIds(), (std::vector<std::string>{"m1", "m1"}));
}

TEST_F(IncomingMessagesTest, WithoutTestStepsAPushGoesToAnalyticsAndLocalTimeNotifications) {
    // Ends the override, which puts the real steps back for the rest of this test.
    steps_.reset();
    // The start time in the push carries no zone, so the local zone has to be fixed for the
    // expected date to hold on another machine.
    const foundation::ScopedOverride<std::string> zone(foundation::TimeZone::localForTesting(), "Europe/Berlin");
    clock().setNow(1622532600);  // 2021-06-01 09:30:00 in Berlin
    (void)messaging_->appDidReceiveMessage(
        {{kVEDMessagingMessageIDKey, "m9"}, {"vazuru.c.a.e", "1"}, {"vazuru.c.cm.lt_start", "2021-06-01 10:30:00"}});
    // The application is inactive: the opened notification's event (no connector: not sent).
    EXPECT_TRUE(log_.containsCode("I-RAZ019005"));
    const auto& scheduled = uikit::UIApplication::sharedApplication()->scheduledLocalNotifications();
    ASSERT_EQ(scheduled.size(), 1u);
    // The push asks for 10:30 and the clock stands at 09:30 in the same zone, so the notification
    // is due 3600 seconds from now.
    EXPECT_EQ(scheduled[0].fireDate, foundation::Date(1622532600 + 3600));
}

TEST_F(IncomingMessagesTest, OnlyASilentPushAsksDuplicateSuppression) {
    // This object pairs the two roads a message can take. It returns true for an ID already seen
    // on the other road and false for a first sighting, which it remembers.
    auto sync = messaging_->syncMessageManager();
    // Came over the direct channel first: the silent push is not handled, nor counted as seen.
    EXPECT_FALSE(sync->didReceiveMCSSyncMessage({{kVEDMessagingMessageIDKey, "m2"}}));
    const foundation::Dictionary silent{{kVEDMessagingMessageIDKey, "m2"},
                                        {kVEDMessagingMessageAPSKey, foundation::Dictionary{{"content-available", 1}}}};
    // A suppressed push is still answered with status 1; the empty steps below are what show that
    // it was not handled.
    EXPECT_EQ(messaging_->appDidReceiveMessage(silent).status(), 1);
    EXPECT_TRUE(steps.empty());
    (void)messaging_->appDidReceiveMessage({{kVEDMessagingMessageIDKey, "m2"}});
    // The same ID is handled when it comes without "aps", which shows that the suppressed push was
    // not entered among the IDs already handled.
    EXPECT_EQ(steps, (std::vector<std::string>{"analytics m2", "local-time m2"}));

    // Without "aps" duplicate suppression never hears of the ID.
    (void)messaging_->appDidReceiveMessage({{kVEDMessagingMessageIDKey, "m3"}});
    // False means a first sighting here, although the push with this ID has just been handled.
    EXPECT_FALSE(sync->didReceiveMCSSyncMessage({{kVEDMessagingMessageIDKey, "m3"}}));

    // An "aps" of the wrong type and one without "content-available" both count as not silent.
    EXPECT_FALSE(VEDMessaging::isAPNSSyncMessage({{kVEDMessagingMessageAPSKey, "not a dictionary"}}));
    EXPECT_FALSE(VEDMessaging::isAPNSSyncMessage({{kVEDMessagingMessageAPSKey, foundation::Dictionary{}}}));
}

TEST_F(IncomingMessagesTest, ALinkGoesToTheFirstOperationTheApplicationDelegateAnswers) {
    const std::string link = "https://a.example/x";
    struct Case {
        std::vector<std::string> answered;
        std::vector<std::string> calls;
    };
    // The order of preference is user activity, open with options, open with source application,
    // then handle. In the rows with two operations the less preferred one is listed first, so the
    // order in which they were added cannot be what decides. The last row has no operation, and
    // the link is dropped without a call.
    for (const auto& c : std::vector<Case>{
             {{uikit::kUIApplicationOpenURLOptionsSelector, uikit::kUIApplicationContinueUserActivitySelector},
              {"activity NSUserActivityTypeBrowsingWeb " + link}},
             {{uikit::kUIApplicationOpenURLSourceApplicationSelector, uikit::kUIApplicationOpenURLOptionsSelector},
              {"options " + link}},
             {{uikit::kUIApplicationHandleOpenURLSelector, uikit::kUIApplicationOpenURLSourceApplicationSelector},
              {"source " + link + " " + kBundleIdentifier}},
             {{uikit::kUIApplicationHandleOpenURLSelector}, {"handle " + link}},
             {{}, {}}}) {
        auto delegate = linkDelegate(c.answered);
        messaging_->handleIncomingLinkIfNeededFromMessage({{kVEDMessagingMessageLinkKey, link}});
        EXPECT_EQ(delegate->calls, c.calls) << c.answered.size();
        // Ends this row's registration before the next row makes another class with the same name.
        linkClass_.reset();
    }
    // One operation is installed, so a link that got through would be recorded. The values tried
    // are null, an empty string, text that is not a URL and a number.
    auto delegate = linkDelegate({uikit::kUIApplicationHandleOpenURLSelector});
    for (const auto& bad : std::vector<foundation::Value>{foundation::Value(), "", "not a url", int64_t(1)}) {
        messaging_->handleIncomingLinkIfNeededFromMessage({{kVEDMessagingMessageLinkKey, bad}});
    }
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(IncomingMessagesTest, APushHandledOnAnotherThreadOpensItsLinkOnTheMainThread) {
    auto delegate = linkDelegate({uikit::kUIApplicationHandleOpenURLSelector});
    // The thread is joined before the calls are read, so there is no race on them. That they are
    // still empty shows the opening was queued and not made on the worker thread.
    std::thread([&] {
        messaging_->handleIncomingLinkIfNeededFromMessage({{kVEDMessagingMessageLinkKey, "app://x"}});
    }).join();
    EXPECT_TRUE(delegate->calls.empty());
    // Runs the work queued for the main thread, which is where the link is opened.
    pump();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"handle app://x"});
    EXPECT_FALSE(delegate->offMainThread);
}

TEST_F(IncomingMessagesTest, DirectChannelMessagesReachTheDelegateWithTheirOwnOrALocalID) {
    auto cls = runtime::Class::make<MessageDelegate>("MessageDelegate");
    cls->addInstanceMethod<MessageDelegate, VEDMessagingDidReceiveMessageSignature>(
        kVEDMessagingDidReceiveMessageSelector,
        [](MessageDelegate& self, auto, std::shared_ptr<VEDMessagingRemoteMessage> message) {
            self.messages.push_back(message);
        });
    // Keeps the class registered to the end of the test, so the receiver can find the operation by
    // its selector.
    runtime::ScopedClass registered(cls);
    auto delegate = std::make_shared<MessageDelegate>();
    messaging_->setDelegate(delegate);

    auto receiver = messaging_->receiver();
    ASSERT_TRUE(receiver);
    // A missing ID and an empty one are treated alike: both get a local ID from a running count. A
    // message with its own ID keeps it.
    receiver->didReceiveMessage({{"key", "one"}}, std::nullopt);
    receiver->didReceiveMessage({{"key", "two"}}, "");
    receiver->didReceiveMessage({{"key", "three"}}, "p3");
    // The receiver calls the delegate directly, so no pump is needed before this check.
    ASSERT_EQ(delegate->messages.size(), 3u);
    EXPECT_EQ(delegate->messages[0]->messageID(), "vur-1");
    EXPECT_EQ(delegate->messages[1]->messageID(), "vur-2");
    EXPECT_EQ(delegate->messages[2]->messageID(), "p3");
    EXPECT_EQ(delegate->messages[2]->appData(), (foundation::Dictionary{{"key", "three"}}));
    EXPECT_EQ(steps.size(), 6u);  // each went through the pushed-message road first

    // A delegate without the operation: warned about, the message dropped.
    auto tokenOnly = std::make_shared<TokenOnlyDelegate>();
    messaging_->setDelegate(tokenOnly);
    receiver->didReceiveMessage({{"key", "four"}}, "p4");
    EXPECT_EQ(messagesWithCode("I-RAZ002019"),
              std::vector<std::string>{
                  "VEDMessaging received data-message, but VEDMessagingDelegate's-messaging:didReceiveMessage: not "
                  "implemented"});
    // Still the six steps of the first three messages: the delegate is checked before the message
    // is handled as a push, so "p4" reaches neither step.
    EXPECT_EQ(steps.size(), 6u);
}

TEST_F(IncomingMessagesTest, UpstreamResultsAreQueuedForTheAppOneNotificationEach) {
    std::vector<foundation::Notification> posted;
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Three observers write to the same vector, so the order across the notification names can be
    // checked. They hold a reference to it and are removed once the queue has been pumped.
    std::vector<foundation::NotificationCenter::ObserverToken> observers;
    for (const char* name : {VEDMessagingSendSuccessNotification, VEDMessagingSendErrorNotification,
                             VEDMessagingMessagesDeletedNotification}) {
        observers.push_back(
            center.addObserver(name, {}, [&](const foundation::Notification& note) { posted.push_back(note); }));
    }
    auto receiver = messaging_->receiver();
    receiver->willSendDataMessageWithID("u1", nullptr);  // only logged
    receiver->didSendDataMessageWithID("u1");
    receiver->didSendDataMessageWithID("u2");
    // The same call with an error takes the other branch and posts a send error carrying that
    // object under "error".
    receiver->willSendDataMessageWithID("u3", std::make_shared<foundation::Error>(errorWithRAZErrorCode(1003)));
    receiver->didDeleteMessagesOnServer();
    // Nothing is posted inside the receiver's calls; the notifications wait for the main loop.
    EXPECT_TRUE(posted.empty());
    pump();
    for (auto observer : observers) center.removeObserver(observer);

    // Five calls give four notifications, in the order of the calls, because the first call had no
    // error to report.
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].name, VEDMessagingSendSuccessNotification);
    EXPECT_EQ(posted[0].userInfo.at("messageID"), foundation::Value("u1"));
    EXPECT_EQ(posted[1].userInfo.at("messageID"), foundation::Value("u2"));
    EXPECT_EQ(posted[2].name, VEDMessagingSendErrorNotification);
    EXPECT_EQ(posted[2].userInfo.at("messageID"), foundation::Value("u3"));
    auto error = posted[2].userInfo.at("error").objectAs<foundation::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1003);
    EXPECT_EQ(posted[3].name, VEDMessagingMessagesDeletedNotification);
    // The log line is written for "u1" alone: "u3", which came with an error, does not count as
    // about to be sent.
    EXPECT_EQ(messagesWithCode("I-RAZ010001"), std::vector<std::string>{"Will send upstream message: u1"});
}

TEST_F(IncomingMessagesTest, AnUpstreamMessageIsBuiltWithItsFiveKeysAndFailsWithoutARecipient) {
    // The empty message ID is kept as it is and not replaced, the two numbers are stored as 64-bit
    // values, and the app's own data is nested under its key so that it cannot collide with the
    // other four.
    const auto built = VEDMessaging::createVEDMessagingMessageWithMessage({{"k", "v"}}, "to", "", 60, 0);
    EXPECT_EQ(built, (foundation::Dictionary{{"vazuru.to", "to"},
                                             {"vazuru.msg_id", ""},
                                             {"vazuru.ttl", int64_t(60)},
                                             {"vazuru.delay", int64_t(0)},
                                             {"vazuru.data", foundation::Dictionary{{"k", "v"}}}}));

    // Signed in, as the client makes it, the data message manager knows the credentials.
    messaging_->dataMessageManager()->setDeviceAuthID(std::to_string(kDeviceID), std::to_string(kSecretToken));
    std::vector<foundation::Notification> errors;
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto observer = center.addObserver(VEDMessagingSendErrorNotification, {},
                                             [&](const foundation::Notification& note) { errors.push_back(note); });
    // The empty recipient is what fails. The error comes back as a notification under the caller's
    // ID "u9", so the observer has to be in place before this call and the loop pumped after it.
    messaging_->sendMessage({{"k", "v"}}, "", "u9", 60);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    center.removeObserver(observer);
    EXPECT_EQ(errors[0].userInfo.at("messageID"), foundation::Value("u9"));
    EXPECT_EQ(errors[0].userInfo.at("error").objectAs<foundation::Error>()->code, kVEDMessagingErrorCodeMissingTo);
    // The refusal is logged once.
    EXPECT_EQ(messagesWithCode("I-RAZ002013").size(), 1u);
}

}  // namespace
}  // namespace vedtest::messaging
