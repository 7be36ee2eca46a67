// The facade with the core, instance ID and the loopback services: registration and the
// once-only start, teardown, the direct channel's switch, and the network's say.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Vediriri/Core/Testing.h"
#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDComponentContainer.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "Vediriri/Messaging/VEDMessagingRemoteNotificationsProxy.h"
#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "Vediriri/Messaging/tests/InertAnalyticsInterop.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/UIApplication.h"
#include "testing/FakeTopicServer.h"
#include "testing/Patience.h"

namespace vedtest::messaging {
namespace {

// An analytics connector that another library provides through the container.
struct RecordingAnalytics : runtime::Object, InertAnalyticsInterop {
    // Events and user properties are dropped, as the test that uses this type compares just the
    // object's identity.
    void logEventWithOrigin(const std::string&, const std::string&, const foundation::Dictionary&) override {}
    void setUserPropertyWithOrigin(const std::string&, const std::string&, const foundation::Value&) override {}
};

class FacadeTest : public ConnectedClientFixture {
protected:
    // The base fixture must be up first, since its client is torn down here. Auto-init is turned
    // off and the observer added before a test configures the app, so the posts of a later
    // connection are all counted.
    void SetUp() override {
        ConnectedClientFixture::SetUp();
        client_->teardown();  // the facade's client stands in for it once configured
        // Instance ID fetches no token at configure.
        utilities::VZUUserDefaults::standardUserDefaults()->setBool(false, kVEDMessagingUserDefaultsKeyAutoInitEnabled);
        connectionChanges_ = foundation::NotificationCenter::defaultCenter().addObserver(
            VEDMessagingConnectionStateChangedNotification, {}, [this](const foundation::Notification&) { ++posts_; });
    }
    void TearDown() override {
        // The observer's block uses this fixture, so it is removed before the base class takes the
        // connection down. A close during that teardown is then not counted.
        foundation::NotificationCenter::defaultCenter().removeObserver(connectionChanges_);
        ConnectedClientFixture::TearDown();
    }

    static std::shared_ptr<VEDOptions> options() {
        return std::make_shared<VEDOptions>(
            foundation::Dictionary{{kVEDVURSenderID, "123456789"}, {kVEDVazuruAppID, "1:123456789:ios:abcdef"}});
    }
    // Configures the default app and takes the facade's client as the fixture's.
    std::shared_ptr<VEDMessaging> configured() {
        // The facade exists only after the default app is configured, so the order of these two
        // calls matters. The result may be null, and tests that depend on it assert it.
        VAVIze::configureWithOptions(options());
        auto messaging = VEDMessaging::messaging();
        if (messaging) client_ = messaging->client();
        return messaging;
    }
    // A configured facade with check-in, a default token and an active application.
    std::shared_ptr<VEDMessaging> readyToConnect() {
        // Sets up all that the direct channel needs except the wish for it, so the channel stays
        // closed until a test calls setShouldEstablishDirectChannel(true). Check-in comes before
        // configure, so the facade starts with it in place.
        checkIn();
        auto messaging = configured();
        messaging->setDefaultRazToken("default-token");
        uikit::UIApplication::sharedApplication()->becomeActive();
        return messaging;
    }

    foundation::NotificationCenter::ObserverToken connectionChanges_ = 0;
    // Counts the posts of the connection-state notification. An established connection adds one
    // and so does its close, while a connect that fails adds none.
    int posts_ = 0;
};

TEST_F(FacadeTest, RegistersAtLoadAndStartsOnceOnTheFirstCallThatFindsTheDefaultAppsFacade) {
    // The class is looked up by its name before the test has called the facade, which shows that
    // loading the program is enough to register it.
    auto cls = runtime::classNamed(kVEDMessagingClassName);
    ASSERT_TRUE(cls);
    EXPECT_TRUE(cls->conformsTo(VEDLibrary::protocol()));
    auto registrants = VEDComponentContainer::componentRegistrants();
    EXPECT_NE(std::find(registrants.begin(), registrants.end(), cls), registrants.end());
    const auto components = VEDMessaging::componentsToRegister();
    ASSERT_EQ(components.size(), 1u);
    ASSERT_EQ(components[0]->dependencies().size(), 1u);
    EXPECT_EQ(components[0]->dependencies()[0]->protocol().name(), ZOROzaredideInterop::protocol().name());
    // Analytics is optional: without a library that provides it the facade is still made, and its
    // analytics() is null, as checked below.
    EXPECT_FALSE(components[0]->dependencies()[0]->isRequired());

    // Before configure there is nothing to start, and nothing is spent.
    EXPECT_FALSE(VEDMessaging::messaging());
    EXPECT_TRUE(messagesWithCode("I-RAZ002000").empty());

    auto messaging = configured();
    ASSERT_TRUE(messaging);
    EXPECT_EQ(VEDMessaging::messaging(), messaging);
    // Instance ID reaches the facade through this selector by class name, and it must get the same
    // object as a direct call.
    EXPECT_EQ(cls->invoke<runtime::Id()>(kVIVUrudorodIZMessagingSelector), messaging);
    // The facade has been asked for several times by now, yet the list holds one version line, so
    // the start ran once.
    EXPECT_EQ(messagesWithCode("I-RAZ002000"), std::vector<std::string>{"VEDMessaging library version 4.1.1"});
    EXPECT_TRUE(messaging->isClientSetup());
    EXPECT_EQ(messaging->instanceID(), instanceID);
    EXPECT_FALSE(messaging->analytics());
    EXPECT_TRUE(VEDMessaging::hasSubDirectory(kVEDMessagingSubDirectoryName));
    EXPECT_TRUE(messaging->reachability() && messaging->rmq2Manager() && messaging->syncMessageManager() &&
                messaging->dataMessageManager() && messaging->pubsub() && messaging->receiver());
    EXPECT_FALSE(messaging->client()->isConnected());  // start opens no connection

    // Another app is only logged.
    VAVIze::configureWithName("second", options());
    EXPECT_EQ(messagesWithCode("I-RAZ001001"),
              std::vector<std::string>{"Vediriri Messaging only works with the default app."});

    // The main-thread check exists only in builds with programming checks. The "threadsafe" style
    // runs the test afresh in a child process, which suits a process that already has other
    // threads. The child is the one that dies, so the facade here is still set up for the teardown
    // below.
    if (VED_PROGRAMMING_CHECKS_ENABLED) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(std::thread([&] { messaging->teardown(); }).join(),
                     "VEDMessaging should be called from main thread only");
    }
    messaging->teardown();
    EXPECT_FALSE(messaging->isClientSetup());
    EXPECT_FALSE(messaging->client() || messaging->rmq2Manager() || messaging->syncMessageManager() ||
                 messaging->dataMessageManager() || messaging->pubsub());
    // Teardown lets go of the client, the stores and the managers, but the reachability checker
    // and the receiver stay.
    EXPECT_TRUE(messaging->reachability() && messaging->receiver());
    EXPECT_EQ(messagesWithCode("I-RAZ002001"), std::vector<std::string>{"Did successfully teardown"});
}

TEST_F(FacadeTest, ConfigureInstallsTheSharedNotificationProxyOnceUnlessTheAppTurnsItOff) {
    ASSERT_TRUE(configured());
    // The list must hold exactly one entry, so configuring gives the notice once.
    EXPECT_EQ(messagesWithCode("I-RAZ001000"),
              std::vector<std::string>{
                  "VEDMessaging Remote Notifications proxy enabled, will swizzle remote notification receiver "
                  "handlers. If you'd prefer to manually integrate Vediriri Messaging, add "
                  "\"VediririAppDelegateProxyEnabled\" to your Info.plist, and set it to NO. Follow the instructions "
                  "at:\n\nto ensure proper integration."});
    auto proxy = VEDMessagingRemoteNotificationsProxy::sharedProxy();
    EXPECT_TRUE(proxy->didSwizzleMethodsForTesting());
    EXPECT_FALSE(proxy->appDelegateInterceptorIDForTesting().empty());
    EXPECT_TRUE(uikit::UIApplication::sharedApplication()->delegateProxy());

    // A device token now reaches the facade beside the app's own delegate.
    const foundation::Data token{0xab, 0xcd};
    auto application = uikit::UIApplication::sharedApplication();
    // Calls the proxy as the system would when it hands over a device token. The facade is not
    // called directly, so the token can have reached it only through the interception.
    application->delegateProxy()->application(*application, token);
    EXPECT_EQ(VEDMessaging::messaging()->APNSToken(), token);
}

TEST_F(FacadeTest, AnAppThatTurnsTheProxyOffGetsNeitherTheNoticeNorTheProxy) {
    // The setting has to be in place before the app is configured, since that is when the proxy
    // would be installed.
    writeInfoPlist({{kVEDMessagingRemoteNotificationsProxyEnabledInfoPlistKey, false}});
    ASSERT_TRUE(configured());
    EXPECT_TRUE(messagesWithCode("I-RAZ001000").empty());
    // Asking for the shared proxy still gives an object here. It just has not hooked into the
    // application.
    EXPECT_FALSE(VEDMessagingRemoteNotificationsProxy::sharedProxy()->didSwizzleMethodsForTesting());
    EXPECT_FALSE(uikit::UIApplication::sharedApplication()->delegateProxy());
}

// Three conditions open the channel: the wish, a token and an active application. The test takes
// away the application state and then the wish, and watches the channel close at once each time.
TEST_F(FacadeTest, TheDirectChannelIsOpenWhileWishedWithATokenAndAnActiveApplication) {
    auto messaging = readyToConnect();

    // Without the wish, application state changes never reach the client.
    uikit::UIApplication::sharedApplication()->enterBackground();
    uikit::UIApplication::sharedApplication()->becomeActive();
    // Work waiting on the main thread runs before the check, so a connect that was merely delayed
    // would be caught.
    pump();
    EXPECT_FALSE(client_->isConnected());

    messaging->setShouldEstablishDirectChannel(true);
    // The client counts as connected as soon as the attempt begins. The channel counts as
    // established, and the notification is posted, after the sign-in.
    EXPECT_TRUE(client_->isConnected());
    signIn();
    EXPECT_TRUE(messaging->isDirectChannelEstablished());
    EXPECT_EQ(posts_, 1);
    // Repeating the same wish must neither open a second connection nor post again.
    messaging->setShouldEstablishDirectChannel(true);
    pump();
    EXPECT_EQ(server_.connectionCount(), 1u);
    EXPECT_EQ(posts_, 1);

    uikit::UIApplication::sharedApplication()->enterBackground();
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(posts_, 2);
    // The wish outlasts the time in the background, so becoming active is enough to open a second
    // connection.
    uikit::UIApplication::sharedApplication()->becomeActive();
    signIn();
    EXPECT_EQ(server_.connectionCount(), 2u);
    EXPECT_EQ(posts_, 3);

    messaging->setShouldEstablishDirectChannel(false);
    EXPECT_FALSE(client_->isConnected());
    // The four posts are the first sign-in, the close in the background, the second sign-in and
    // this close.
    EXPECT_EQ(posts_, 4);
}

TEST_F(FacadeTest, TheFacadeIsMadeWithTheAnalyticsConnectorWhenALibraryProvidesOne) {
    auto analytics = std::make_shared<RecordingAnalytics>();
    auto library = std::make_shared<runtime::Class>("RecordingAnalyticsLibrary");
    // Builds a library at run time whose one component answers for the analytics protocol. The
    // block holds the shared pointer, so the container can ask for the instance at any later time.
    VEDLibrary::adopt(*library, [analytics] {
        return std::vector{
            VEDComponent::componentWithProtocol(ZOROzaredideInterop::protocol(), VEDInstantiationTimingLazy, {},
                                                [analytics](VEDComponentContainer&, bool* isCacheable) -> runtime::Id {
                                                    *isCacheable = true;
                                                    // Marks the instance as one the container may keep
                                                    // and hand out again.
                                                    return analytics;
                                                })};
    });
    // The registration has to come before configure, when the default app's components are
    // collected, and it lasts until the test ends.
    vediriri_core::ScopedLibraryRegistration registration(library, "recording-analytics", "1.0");
    auto messaging = configured();
    ASSERT_TRUE(messaging);
    // The facade returns the connector as its interface, so a cast back is needed to compare it
    // with the object made here.
    EXPECT_EQ(std::dynamic_pointer_cast<RecordingAnalytics>(messaging->analytics()), analytics);
}

TEST_F(FacadeTest, ExpiredSyncRecordsArePurgedFiveSecondsAfterStart) {
    auto messaging = configured();
    // The record lives for one second, so it has long expired when the purge comes. False is the
    // answer for a message ID that was not stored before.
    EXPECT_FALSE(messaging->syncMessageManager()->didReceiveAPNSSyncMessage(
        {{"vur.message_id", "m1"}, {"vur.ttl", int64_t(1)}}));
    // 4.9 seconds is just short of the five-second delay and 0.2 more makes 5.1, so the purge is
    // pinned between the two checks.
    foundation::RunLoop::main().runFor(4.9);
    EXPECT_TRUE(messagesWithCode("I-RAZ016001").empty());
    foundation::RunLoop::main().runFor(0.2);
    EXPECT_EQ(messagesWithCode("I-RAZ016001"),
              std::vector<std::string>{"Successfully deleted 1 sync messages from store"});
}

TEST_F(FacadeTest, ANewDefaultTokenOpensTheWishedChannelAndANullOneClosesIt) {
    checkIn();
    auto messaging = configured();
    uikit::UIApplication::sharedApplication()->becomeActive();
    messaging->setShouldEstablishDirectChannel(true);
    EXPECT_FALSE(client_->isConnected());  // no token yet

    // The token travels as the notification's object. The channel opens from this post alone,
    // because the wish and the active application are already there.
    foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZDefaultVURTokenNotification,
                                                         foundation::Value("default-token"));
    EXPECT_TRUE(client_->isConnected());
    signIn();
    EXPECT_EQ(posts_, 1);
    // A post without an object means that there is no token any more, so the channel closes
    // although the wish still stands.
    foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZDefaultVURTokenNotification);
    EXPECT_FALSE(client_->isConnected());
    EXPECT_EQ(posts_, 2);
}

TEST_F(FacadeTest, TopicNamesAreNormalisedBeforeTheyAreQueuedAndRefusedAtOnceWithoutANormalForm) {
    auto messaging = configured();  // no token: changes wait
    std::vector<std::string> outcomes;
    // Writes each outcome as the domain and code, or "ok". A change that is still waiting leaves
    // no entry, which is how the test tells refused names from queued ones.
    auto record = [&](foundation::ErrorPtr error) {
        outcomes.push_back(error ? error->domain + " " + std::to_string(error->code) : "ok");
    };
    messaging->subscribeToTopic("news", record);
    messaging->subscribeToTopic("/topics/news", record);
    messaging->unsubscribeFromTopic("a b", record);
    messaging->subscribeToTopic("a!", record);
    // Just the two names without a normal form have been answered, and that before any pump. The
    // two valid ones are still waiting.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"com.vazuru.raz 8", "com.vazuru.raz 8"}));
    // "news" and "/topics/news" share one normal form, so the two subscriptions merge into a
    // single topic in a single batch.
    EXPECT_EQ(messaging->pubsub()->pendingTopicUpdates()->batches(),
              (std::vector<std::pair<VEDMessagingTopicAction, std::set<std::string>>>{
                  {VEDMessagingTopicActionSubscribe, {"/topics/news"}}}));
    EXPECT_EQ(messagesWithCode("I-RAZ002024"),
              std::vector<std::string>{"Format '/topics/news' is deprecated. Only 'news' should be used in "
                                       "subscribeToTopic."});
    // The counts match three subscribe calls and one unsubscribe call, so this notice is logged
    // for the refused names as well.
    EXPECT_EQ(messagesWithCode("I-RAZ002010").size(), 3u);
    EXPECT_EQ(messagesWithCode("I-RAZ002012").size(), 1u);
    EXPECT_EQ(messagesWithCode("I-RAZ002011"),
              std::vector<std::string>{"Cannot parse topic name a b. Will not unsubscribe."});
    EXPECT_EQ(messagesWithCode("I-RAZ002009"),
              std::vector<std::string>{"Cannot parse topic name a!. Will not subscribe."});
}

TEST_F(FacadeTest, AnUpdateFromAnotherThreadActsOnTheMainThread) {
    checkIn();
    auto messaging = configured();
    uikit::UIApplication::sharedApplication()->becomeActive();
    messaging->setShouldEstablishDirectChannel(true);  // no token yet: stays closed
    // Setting the token on the facade does not by itself open the channel, which leaves the
    // opening to the update below.
    messaging->setDefaultRazToken("default-token");

    // The join shows that the call has returned, yet the client is untouched until the pump runs
    // the work left for the main thread.
    std::thread([&] { messaging->updateAutomaticClientConnection(); }).join();
    EXPECT_FALSE(client_->isConnected());
    pump();
    EXPECT_TRUE(client_->isConnected());
    // As signIn() does, but from the connect the pump made: the login reaches the service in
    // real time before the pump may move the clock, then the answer and the first ping.
    ASSERT_TRUE(server_.waitForFrames(1, vedtest::kHangSeconds));
    // The connection counts as active once the login answer has been handled. The second frame
    // awaited next is the first ping.
    ASSERT_TRUE(pumpInRealTimeUntil([&] { return client_->isConnectionActive(); }));
    ASSERT_TRUE(server_.waitForFrames(2, vedtest::kHangSeconds));
    pump();
    EXPECT_EQ(posts_, 1);
}

TEST_F(FacadeTest, AFailedConnectIsLoggedAndPostsNothing) {
    // The port refuses connections and the network is reported as missing, both set before the
    // facade exists, so the one attempt made has no way to succeed.
    useServerPort(refusingPort());
    utilities::VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityNotReachable);
    auto messaging = readyToConnect();
    messaging->setShouldEstablishDirectChannel(true);
    // The connect fails some time after it was asked for, so the main loop is pumped until the log
    // line appears, up to the given limit.
    ASSERT_TRUE(pumpUntil([&] { return !messagesWithCode("I-RAZ002025").empty(); }, 60));
    EXPECT_EQ(messagesWithCode("I-RAZ002025").size(), 1u);
    EXPECT_FALSE(client_->isConnected());
    // The notification tells of a change, and a connection that was never established has none to
    // tell.
    EXPECT_EQ(posts_, 0);
}

TEST_F(FacadeTest, TheNetworkTypeFollowsReachability) {
    auto messaging = configured();
    // An unknown status is treated like no network: not available, and type 0. Wi-Fi is 1 and
    // cellular is 2.
    for (const auto& [status, available, type] :
         std::vector<std::tuple<utilities::VZUReachabilityStatus, bool, int64_t>>{
             {utilities::kVZUReachabilityUnknown, false, 0},
             {utilities::kVZUReachabilityNotReachable, false, 0},
             {utilities::kVZUReachabilityViaWifi, true, 1},
             {utilities::kVZUReachabilityViaCellular, true, 2}}) {
        utilities::VZUReachabilityChecker::setNetworkStatus(status);
        EXPECT_EQ(messaging->isNetworkAvailable(), available) << status;
        EXPECT_EQ(messaging->networkType(), type) << status;
    }
}

TEST_F(FacadeTest, ANetworkComingBackRetriesAtOnceOnlyWhileNotConnected) {
    auto messaging = readyToConnect();
    // Set before the connect so that the first login is made over cellular, which the list of
    // login types at the end relies on.
    utilities::VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityViaCellular);
    messaging->setShouldEstablishDirectChannel(true);
    signIn();

    // While connected a network change does nothing.
    utilities::VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityNotReachable);
    // The pump gives a wrong retry the chance to run before the log is checked.
    pump();
    EXPECT_TRUE(messagesWithCode("I-RAZ002014").empty());

    // The connection is lost without a network: the client still means to be connected.
    server_.reset();
    // The client learns of the loss from the broken connection and not from the reachability
    // change, so the test has to wait for it.
    ASSERT_TRUE(pumpUntil([&] { return !client_->isConnected(); }));
    EXPECT_TRUE(client_->shouldStayConnected());

    // The client still wants a connection but has none, so this change starts one at once. The
    // sign-in below completes it.
    utilities::VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityViaWifi);
    signIn();
    EXPECT_EQ(messagesWithCode("I-RAZ002014"), std::vector<std::string>{"Attempting to establish direct channel."});
    EXPECT_EQ(server_.connectionCount(), 2u);

    // Each login carries the facade's network type then (cellular 0, Wi-Fi 1).
    std::vector<int32_t> loginNetworkTypes;
    // The server also keeps other frames, so the logins are picked out by their type, in the order
    // they came.
    for (const auto& frame : server_.frames()) {
        if (auto login = std::dynamic_pointer_cast<const DorevLoginRequest>(frame.message)) {
            loginNetworkTypes.push_back(login->network_type());
        }
    }
    // The first login went out over cellular and the second over Wi-Fi. These numbers are not
    // those of networkType(), where cellular is 2 and Wi-Fi is 1.
    EXPECT_EQ(loginNetworkTypes, (std::vector<int32_t>{0, 1}));

    utilities::VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityViaCellular);
    pump();
    // The client is connected again, so going over to cellular adds no second attempt to the log.
    EXPECT_EQ(messagesWithCode("I-RAZ002014").size(), 1u);
}

TEST_F(FacadeTest, ANetworkComingBackSyncsTheTopicChangesThatWait) {
    FakeTopicServer topics;
    ASSERT_TRUE(topics.start());
    // The address is put in the environment before the facade is configured, so its topic requests
    // go to the loopback server from the start.
    environment.set(kVEDMessagingSubscriptionsServerVariable, topics.endpointURL());
    checkIn();
    // Starting without a network makes the later switch to Wi-Fi a real change, and that change is
    // what sets off the sync.
    utilities::VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityNotReachable);
    auto messaging = configured();
    std::vector<std::string> outcomes;
    messaging->subscribeToTopic(
        "news", [&](foundation::ErrorPtr error) { outcomes.push_back(error ? std::to_string(error->code) : "ok"); });
    // The change waits for a token; one that arrives without news of it leaves it waiting.
    pump();
    messaging->setDefaultRazToken("default-token");
    pump();
    // A token alone does not send the waiting change: setting it posts no notification, and the
    // network has not changed either.
    EXPECT_EQ(topics.requestCount(), 0u);

    // The network's return finds a token and a waiting change, so the change is sent now.
    utilities::VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityViaWifi);
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});
    // One request shows that the change went out once, with no repeat from the earlier pumps.
    EXPECT_EQ(topics.requestCount(), 1u);
    topics.stop();
}

}  // namespace
}  // namespace vedtest::messaging
