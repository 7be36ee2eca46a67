// The app-delegate and notification-centre proxy: installation, the centre's delegate
// followed by key-value observing, the method-replacement layer and the two replacements.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingRemoteNotificationsProxy.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace vedtest::messaging {
namespace {

using namespace ::usernotifications;
using Proxy = VEDMessagingRemoteNotificationsProxy;

// Held as std::string so that the tests can append the selectors to expected log lines and compare
// them with the recorded lists.
const std::string kWillPresent = kWillPresentNotificationSelector;
const std::string kDidReceive = kDidReceiveNotificationResponseSelector;

// Centre delegates whose runtime classes answer the callbacks; each call is journaled.
struct WillPresentOnly : runtime::Object, UNUserNotificationCenterDelegate {
    std::vector<std::string> journal;
};
// In C++ this is the same as WillPresentOnly; what tells them apart is the set of methods
// delegateClass registers on their runtime classes.
struct BothCallbacks : runtime::Object, UNUserNotificationCenterDelegate {
    std::vector<std::string> journal;
};

// Builds the runtime class for a delegate type and registers the will-present method, plus
// did-receive on request. The returned ScopedClass has to outlive the delegates and the proxy's
// replacements, which is why the fixture holds it as a member.
template <class Delegate>
runtime::ScopedClass delegateClass(const char* name, bool withDidReceive) {
    auto cls = runtime::Class::make<Delegate>(name);
    // The completion handler is left unnamed and uncalled, so a handler that does run in a test
    // was called by something other than the delegate.
    cls->template addInstanceMethod<Delegate, WillPresentOperation>(
        kWillPresent, [](Delegate& self, runtime::Id, runtime::Id, std::function<void(uint32_t)>) {
            self.journal.push_back("own will-present");
        });
    if (withDidReceive) {
        cls->template addInstanceMethod<Delegate, DidReceiveResponseOperation>(
            kDidReceive, [](Delegate& self, runtime::Id, runtime::Id, std::function<void()>) {
                self.journal.push_back("own did-receive");
            });
    }
    return runtime::ScopedClass(cls);
}

// Each test gets a fresh fixture, hence fresh classes with their own implementations in place. The
// proxy is built but not installed: a test sets the centre's delegate as it needs and then calls
// swizzleMethodsIfPossible itself.
class ProxyTest : public MessagingFixture {
protected:
    void SetUp() override {
        MessagingFixture::SetUp();
        // The proxy knows messaging through these two callbacks, which here just record what they
        // get. They capture the fixture, so the proxy must not outlive it.
        proxy = std::make_shared<Proxy>(
            Proxy::Messaging{[this](const foundation::Dictionary& userInfo) { messages.push_back(userInfo); },
                             [this](const foundation::Data& token) { tokens.push_back(token); }});
    }
    void TearDown() override {
        proxy.reset();  // restores what it replaced before the classes go
        MessagingFixture::TearDown();
    }
    std::shared_ptr<UNUserNotificationCenter> center() { return UNUserNotificationCenter::currentNotificationCenter(); }
    // Gives the main run loop a turn without waiting, so that work queued by the delivery has run
    // before the test looks at the journal and the messages.
    void deliver(const foundation::Dictionary& payload, RemoteDelivery delivery) {
        center()->deliverRemoteNotification(payload, delivery);
        foundation::RunLoop::main().runFor(0);
    }

    // Declared before the proxy, and so destroyed after it should the fixture be torn down by its
    // destructor alone.
    runtime::ScopedClass willPresentOnly = delegateClass<WillPresentOnly>("WillPresentOnly", false);
    runtime::ScopedClass bothCallbacks = delegateClass<BothCallbacks>("BothCallbacks", true);
    std::vector<foundation::Dictionary> messages;
    std::vector<foundation::Data> tokens;
    std::shared_ptr<Proxy> proxy;
};

TEST_F(ProxyTest, InstallationRegistersFollowsTheCentreAndReplacesOnlyWhatTheDelegateAnswers) {
    auto delegate = std::make_shared<WillPresentOnly>();
    // Read before installation, because afterwards the same lookup yields the proxy's replacement.
    auto own = runtime::class_getMethodImplementation(*willPresentOnly, kWillPresent);
    center()->setDelegate(delegate);
    proxy->swizzleMethodsIfPossible();

    EXPECT_TRUE(proxy->didSwizzleMethodsForTesting());
    EXPECT_FALSE(proxy->appDelegateInterceptorIDForTesting().empty());
    EXPECT_EQ(proxy->userNotificationCenter(), center());
    EXPECT_TRUE(proxy->isObservingUserNotificationDelegateChangesForTesting());
    EXPECT_EQ(proxy->currentUserNotificationCenterDelegateForTesting(), delegate);
    EXPECT_TRUE(proxy->hasSwizzledUserNotificationDelegateForTesting());
    using Selectors = std::map<std::string, std::vector<std::string>, std::less<>>;
    // Selectors are listed under the name of the class that was changed. Did-receive is missing
    // because this class does not answer it, and installation does not add it.
    EXPECT_EQ(proxy->swizzledSelectorsByClass(), (Selectors{{"WillPresentOnly", {kWillPresent}}}));
    // The displaced implementation is saved by selector; this is what the replacement forwards to
    // and what restoring puts back.
    EXPECT_EQ(proxy->originalAppDelegateImpsForTesting().at(kWillPresent), own);
    EXPECT_FALSE(willPresentOnly->instancesRespondTo(kDidReceive));

    // Installing again changes nothing.
    const auto interceptorID = proxy->appDelegateInterceptorIDForTesting();
    proxy->swizzleMethodsIfPossible();
    EXPECT_EQ(proxy->appDelegateInterceptorIDForTesting(), interceptorID);
    EXPECT_EQ(proxy->swizzledSelectorsByClass(), (Selectors{{"WillPresentOnly", {kWillPresent}}}));

    // A notification in front reaches messaging and the delegate's own method once each.
    deliver({{"vur.message_id", "m1"}}, RemoteDelivery::ArrivedInFront);
    deliver({{"vur.message_id", "m2"}}, RemoteDelivery::Tapped);  // not answered, not replaced
    EXPECT_EQ(delegate->journal, std::vector<std::string>{"own will-present"});
    // A size assertion that stops the test, since the next line indexes the vector.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].at("vur.message_id"), foundation::Value("m1"));

    // The application delegate's callbacks through the swizzler: a token per call, a
    // notification with fetch completion whose handler the proxy leaves alone.
    auto application = utilities::VZUAppDelegateSwizzler::sharedApplication();
    auto appDelegate = application->delegateProxy();
    ASSERT_TRUE(appDelegate);
    const foundation::Data token{1, 2, 3};
    // Repeating the same token is deliberate: the proxy passes on both calls and does not filter
    // duplicates.
    appDelegate->application(*application, token);
    appDelegate->application(*application, token);
    EXPECT_EQ(tokens, (std::vector<foundation::Data>{token, token}));
    bool completed = false;
    appDelegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        *application, {{"vur.message_id", "silent"}}, [&](uikit::UIBackgroundFetchResult) { completed = true; });
    EXPECT_FALSE(completed);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].at("vur.message_id"), foundation::Value("silent"));

    // A failed registration is only logged.
    appDelegate->application(*application, foundation::Error::withDescription("domain", 3, "no network"));
    EXPECT_EQ(
        messagesWithCode("I-RAZ012002"),
        std::vector<std::string>{"Error in application:didFailToRegisterForRemoteNotificationsWithError: no network"});
    // The counts are the same as before the failure, so neither messaging callback was told of it.
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(ProxyTest, DelegateChangesRestoreTheOldClassAndReplaceTheNew) {
    auto first = std::make_shared<WillPresentOnly>();
    auto second = std::make_shared<BothCallbacks>();
    auto firstOwn = runtime::class_getMethodImplementation(*willPresentOnly, kWillPresent);
    auto secondWill = runtime::class_getMethodImplementation(*bothCallbacks, kWillPresent);
    auto secondDid = runtime::class_getMethodImplementation(*bothCallbacks, kDidReceive);
    center()->setDelegate(first);
    proxy->swizzleMethodsIfPossible();
    // Without this check the comparison after the change would also pass if the method had never
    // been replaced.
    ASSERT_NE(runtime::class_getMethodImplementation(*willPresentOnly, kWillPresent), firstOwn);

    // The test does not tell the proxy about the change; it learns of it by observing the centre's
    // delegate property.
    center()->setDelegate(second);
    EXPECT_EQ(runtime::class_getMethodImplementation(*willPresentOnly, kWillPresent), firstOwn);
    EXPECT_NE(runtime::class_getMethodImplementation(*bothCallbacks, kWillPresent), secondWill);
    EXPECT_NE(runtime::class_getMethodImplementation(*bothCallbacks, kDidReceive), secondDid);
    EXPECT_EQ(proxy->currentUserNotificationCenterDelegateForTesting(), second);

    // The same object again: restored, then replaced again, the displaced ones still saved.
    center()->setDelegate(second);
    EXPECT_EQ(proxy->currentUserNotificationCenterDelegateForTesting(), second);
    // The order of restoring first and replacing second matters here. Were the class replaced a
    // second time on top of the first, the proxy's own replacement would be saved as the original,
    // and the delegate's method would be lost.
    EXPECT_EQ(proxy->originalAppDelegateImpsForTesting().at(kWillPresent), secondWill);
    EXPECT_EQ(proxy->originalAppDelegateImpsForTesting().at(kDidReceive), secondDid);
    deliver({{"vur.message_id", "m1"}}, RemoteDelivery::ArrivedInFront);
    deliver({{"vur.message_id", "m2"}}, RemoteDelivery::Tapped);
    // One entry per callback, and two messages in total, show that replacing the same class twice
    // did not stack two replacements.
    EXPECT_EQ(second->journal, (std::vector<std::string>{"own will-present", "own did-receive"}));
    EXPECT_EQ(messages.size(), 2u);

    // Restoring everything gives both originals back, though each selector was recorded twice.
    proxy->unswizzleAllMethods();
    EXPECT_EQ(runtime::class_getMethodImplementation(*bothCallbacks, kWillPresent), secondWill);
    EXPECT_EQ(runtime::class_getMethodImplementation(*bothCallbacks, kDidReceive), secondDid);
    EXPECT_TRUE(proxy->swizzledSelectorsByClass().empty());

    // None as delegate only restores.
    center()->setDelegate(first);
    // With an empty pointer the previous class gets its method back and no other class is touched,
    // so both the recorded delegate and the swizzled flag are cleared.
    center()->setDelegate({});
    EXPECT_EQ(runtime::class_getMethodImplementation(*willPresentOnly, kWillPresent), firstOwn);
    EXPECT_FALSE(proxy->currentUserNotificationCenterDelegateForTesting());
    EXPECT_FALSE(proxy->hasSwizzledUserNotificationDelegateForTesting());
}

// The delegate's own method must run whatever the arguments are, while messaging is told only if
// the centre, the notification or response, and the handler are present and of the right kind. The
// cases are run through both callbacks.
TEST_F(ProxyTest, ReplacementsCallTheDisplacedImplementationOnceAndMessagingOnlyWithEverythingThere) {
    auto delegate = std::make_shared<BothCallbacks>();
    center()->setDelegate(delegate);
    proxy->swizzleMethodsIfPossible();
    auto notification = notificationFromRemotePayload({{"vur.message_id", "m"}}, "id", foundation::Date::now());
    auto response = std::make_shared<UNNotificationResponse>(notification, UNNotificationDefaultActionIdentifier);
    runtime::Id centerId = center();
    // An object of an unrelated class, for arguments that are not null but have the wrong type.
    auto other = std::make_shared<runtime::Object>();
    // Both handlers fail the test when called. The delegate's own methods ignore them too, so
    // completing stays the job of the application's real delegate.
    std::function<void(uint32_t)> willHandler = [](uint32_t) { ADD_FAILURE() << "the proxy called the handler"; };
    std::function<void()> didHandler = [] { ADD_FAILURE() << "the proxy called the handler"; };
    struct Case {
        const char* what;
        runtime::Id center;
        runtime::Id notification;
        bool withHandler;
        bool reachesMessaging;
    };
    // The first case is complete; each later one spoils a single argument, so a wrong result
    // points at the check for that argument.
    for (const Case& c :
         {Case{"all there", centerId, notification, true, true}, Case{"no centre", nullptr, notification, true, false},
          Case{"not a centre", other, notification, true, false},
          Case{"no notification", centerId, nullptr, true, false},
          Case{"not a notification", centerId, other, true, false},
          Case{"no handler", centerId, notification, false, false}}) {
        SCOPED_TRACE(c.what);
        messages.clear();
        delegate->journal.clear();
        // Invoking by selector goes through the runtime's method lookup and so reaches the
        // replacement. A case without a handler passes an empty function.
        runtime::invoke<WillPresentOperation>(*delegate, kWillPresent, c.center, c.notification,
                                              c.withHandler ? willHandler : nullptr);
        // Did-receive takes a response where will-present takes a notification, so the valid
        // notification is swapped for the response wrapping it. The null and wrong-type arguments
        // are passed on as they are.
        runtime::invoke<DidReceiveResponseOperation>(
            *delegate, kDidReceive, c.center, c.notification == notification ? runtime::Id(response) : c.notification,
            c.withHandler ? didHandler : nullptr);
        EXPECT_EQ(delegate->journal, (std::vector<std::string>{"own will-present", "own did-receive"}));
        // A complete case gives two messages, one from each callback; the journal above must hold
        // both entries even when messaging gets none.
        EXPECT_EQ(messages.size(), c.reachesMessaging ? 2u : 0u);
    }
}

TEST_F(ProxyTest, AMissingMethodIsAddedWithTheProtocolsEncodingAndRecordedEvenWhenAddingFails) {
    auto protocol = runtime::protocolNamed("UNUserNotificationCenterDelegate");
    ASSERT_TRUE(protocol);
    auto delegate = std::make_shared<WillPresentOnly>();
    center()->setDelegate(delegate);
    proxy->swizzleMethodsIfPossible();
    // The will-present replacement is reused as the implementation to add. The test looks at how
    // the method is registered and does not invoke it, so the differing handler signature plays no
    // part.
    auto replacement = runtime::class_getMethodImplementation(*willPresentOnly, kWillPresent);
    {
        // Makes the runtime refuse to add methods until the end of this block, so that the same
        // call can succeed afterwards.
        runtime::ScopedMethodAdditionFailure refuse;
        proxy->swizzleSelector(kDidReceive, willPresentOnly.get(), replacement, *protocol);
    }
    EXPECT_FALSE(willPresentOnly->instancesRespondTo(kDidReceive));
    proxy->swizzleSelector(kDidReceive, willPresentOnly.get(), replacement, *protocol);
    auto added = runtime::class_getInstanceMethod(willPresentOnly.get(), kDidReceive);
    ASSERT_TRUE(added);
    // The encoding comes from the protocol, not from the implementation passed in. It reads:
    // returns void (v), takes the receiver (@) and the selector (:), then two objects (@@) and a
    // block (@?).
    EXPECT_EQ(runtime::method_getTypeEncodingForTesting(*added), "v@:@@@?");
    // Did-receive appears twice, once for the refused attempt and once for the successful one: the
    // selector is recorded whether or not the addition worked, so the list is not proof that a
    // method exists.
    EXPECT_EQ(proxy->swizzledSelectorsByClass().at("WillPresentOnly"),
              (std::vector<std::string>{kWillPresent, kDidReceive, kDidReceive}));
    // The class had no such method before, so there is no original to save. Restoring has to cope
    // with a recorded selector that has no saved implementation.
    EXPECT_EQ(proxy->originalAppDelegateImpsForTesting().count(kDidReceive), 0u);
    EXPECT_EQ(messagesWithCode("I-RAZ012003"),
              std::vector<std::string>{"Could not add method for " + kDidReceive + " to class WillPresentOnly"});

    // Restoring an added method gives it the forwarding implementation.
    proxy->unswizzleAllMethods();
    EXPECT_EQ(runtime::class_getMethodImplementation(*willPresentOnly, kDidReceive),
              Proxy::nonExistantMethodImplementationForClass(*willPresentOnly));
}

// The proxy's record of the centre and its observing flag must change only when the observation
// really changed. A refusal is logged and does not escape as an exception.
TEST_F(ProxyTest, RefusedObservationChangesLeaveTheRecordedCentreAndFlag) {
    {
        runtime::ScopedKeyValueObservingFailure refuse;
        proxy->addDelegateObserverToUserNotificationCenter(center());
    }
    EXPECT_FALSE(proxy->userNotificationCenter());
    EXPECT_FALSE(proxy->isObservingUserNotificationDelegateChangesForTesting());
    EXPECT_EQ(messagesWithCode("I-RAZ012000"),
              std::vector<std::string>{"Encountered exception trying to add a KVO observer for "
                                       "UNUserNotificationCenter's 'delegate' property: Cannot add an observer for "
                                       "the key path \"delegate\""});

    // The refusal ended with the block above, so this attempt succeeds and sets up the state for
    // the removal case.
    proxy->addDelegateObserverToUserNotificationCenter(center());
    {
        runtime::ScopedKeyValueObservingFailure refuse;
        proxy->removeUserNotificationCenterDelegateObserver();
    }
    // The observer is still registered after a refused removal, so the centre must stay on record;
    // forgetting it would leave nothing to remove the observer from later.
    EXPECT_EQ(proxy->userNotificationCenter(), center());
    EXPECT_TRUE(proxy->isObservingUserNotificationDelegateChangesForTesting());
    EXPECT_EQ(messagesWithCode("I-RAZ012001"),
              std::vector<std::string>{"Encountered exception trying to remove a KVO observer for "
                                       "UNUserNotificationCenter's 'delegate' property: Cannot remove an observer "
                                       "for the key path \"delegate\""});
    // The retry works because the refused attempt kept both the centre and the flag; now they are
    // cleared together.
    proxy->removeUserNotificationCenterDelegateObserver();
    EXPECT_FALSE(proxy->userNotificationCenter());
    EXPECT_FALSE(proxy->isObservingUserNotificationDelegateChangesForTesting());
}

}  // namespace
}  // namespace vedtest::messaging
