// The app-delegate swizzler: once the application's delegate is proxied, the four
// remote-notification callbacks reach the delegate first, then each interceptor; silent
// pushes arrive through the application's fetch callback.

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/PushGatewayClient.h"
#include "platform/uikit/RemoteNotifications.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"
#include "platform/utilities/AppEnvironmentUtil.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

using utilities::VZUAppDelegateSwizzler;

// Records each callback as "<name>:<what>" into a shared journal.
struct JournalingDelegate : uikit::UIApplicationDelegate {
    JournalingDelegate(std::string name, std::vector<std::string>& journal) : name(std::move(name)), journal(journal) {}
    // This overload and the next differ only in their second parameter: data means a token
    // arrived, an error means registration failed.
    void application(uikit::UIApplication&, const foundation::Data&) override { journal.push_back(name + ":token"); }
    void application(uikit::UIApplication&, const foundation::Error&) override { journal.push_back(name + ":failure"); }
    void applicationDidReceiveRemoteNotification(uikit::UIApplication&, const foundation::Dictionary&) override {
        journal.push_back(name + ":notification");
    }
    // Needs a string under "id" in the payload: at() throws when the key is absent. The completion
    // handler is not called.
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(uikit::UIApplication&,
                                                                       const foundation::Dictionary& userInfo,
                                                                       uikit::UIBackgroundFetchCompletion) override {
        journal.push_back(name + ":fetch " + *userInfo.at("id").string());
    }
    std::string name;
    // A reference, so the journal must outlive the delegates that write to it.
    std::vector<std::string>& journal;
};

using VZUAppDelegateSwizzlerTest = AppFixture;

// A delegate or interceptor answering link operations: which ones is its registered class's
// choice. Each answer is written down as "<name>:<what>".
struct LinkTarget : runtime::Object, uikit::UIApplicationDelegate {
    LinkTarget(std::string name, std::vector<std::string>& journal, bool answer)
        : name(std::move(name)), journal(journal), answer(answer) {}
    // Writes the line and returns the fixed answer, so a registered method that returns bool can
    // do both in one expression.
    bool note(const std::string& what) {
        journal.push_back(name + ":" + what);
        return answer;
    }
    std::string name;
    std::vector<std::string>& journal;
    bool answer;
};
// Adds no members; it is a separate C++ type so that a runtime class with its own set of methods
// can be registered for it. The same goes for the type below.
struct FullLinkTarget : LinkTarget {
    using LinkTarget::LinkTarget;
};
struct OldStyleLinkTarget : LinkTarget {
    using LinkTarget::LinkTarget;
};

// Registers both classes for as long as this object lives. The members are built before the
// constructor body runs, so the classes already exist when methods are added to them. The full
// class answers the URL call with options, user activities and background sessions; the old-style
// one answers only the URL call that names a source application.
struct LinkTargetClasses {
    runtime::ScopedClass full{runtime::Class::make<FullLinkTarget>("FullLinkTarget")};
    runtime::ScopedClass oldStyle{runtime::Class::make<OldStyleLinkTarget>("OldStyleLinkTarget")};
    LinkTargetClasses() {
        full->addInstanceMethod<LinkTarget, uikit::UIApplicationOpenURLOptionsSignature>(
            uikit::kUIApplicationOpenURLOptionsSelector, [](LinkTarget& self, auto, foundation::URL url, auto) {
                return self.note("open " + url.absoluteString());
            });
        full->addInstanceMethod<LinkTarget, uikit::UIApplicationContinueUserActivitySignature>(
            uikit::kUIApplicationContinueUserActivitySelector,
            [](LinkTarget& self, auto, std::shared_ptr<NSUserActivity> activity, auto) {
                return self.note("activity " + activity->activityType());
            });
        // This callback returns nothing, so the fixed answer is dropped, and the completion
        // handler in the last parameter is ignored.
        full->addInstanceMethod<LinkTarget, uikit::UIApplicationHandleEventsForBackgroundURLSessionSignature>(
            uikit::kUIApplicationHandleEventsForBackgroundURLSessionSelector,
            [](LinkTarget& self, auto, std::string identifier, auto) { (void)self.note("session " + identifier); });
        oldStyle->addInstanceMethod<LinkTarget, uikit::UIApplicationOpenURLSourceApplicationSignature>(
            uikit::kUIApplicationOpenURLSourceApplicationSelector,
            [](LinkTarget& self, auto, foundation::URL url, std::string source, auto) {
                return self.note("source " + url.absoluteString() + " " + source);
            });
    }
};

TEST_F(VZUAppDelegateSwizzlerTest, InterceptorsHearTheFourCallbacksAfterTheDelegate) {
    std::vector<std::string> journal;
    auto application = VZUAppDelegateSwizzler::sharedApplication();
    ASSERT_NE(application, nullptr);
    application->setDelegate(std::make_shared<JournalingDelegate>("app", journal));
    // The interceptors are held in locals, so they stay alive through the whole test whether or
    // not registration keeps them.
    auto first = std::make_shared<JournalingDelegate>("first", journal);
    auto gone = std::make_shared<JournalingDelegate>("gone", journal);
    auto second = std::make_shared<JournalingDelegate>("second", journal);
    VZUAppDelegateSwizzler::registerAppDelegateInterceptor(first);
    // Registration returns an ID, which is the handle for removal. No "gone" line may appear in
    // the journal.
    const std::string goneID = VZUAppDelegateSwizzler::registerAppDelegateInterceptor(gone);
    VZUAppDelegateSwizzler::registerAppDelegateInterceptor(second);
    VZUAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(goneID);

    application->didReceiveRemoteNotification({{"id", "before"}});  // not proxied yet: the delegate only
    VZUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
    VZUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();  // once is enough
    // The answer arrives by way of the main run loop, so the loop is run once to get the token
    // lines into the journal before the failure is set for the second registration.
    application->registerForRemoteNotifications();
    foundation::RunLoop::main().runFor(0);
    uikit::RemoteNotifications::setRegistrationFailure(uikit::RemoteNotifications::defaultRegistrationFailure());
    application->registerForRemoteNotifications();
    foundation::RunLoop::main().runFor(0);
    // A silent push comes through the fetch callback; the platform never uses the other.
    std::vector<std::string> received;
    // The receiver gets only the push that is not silent. The silent one goes to the delegate's
    // fetch callback and so is missing from this list.
    uikit::PushGatewayClient::setReceiver(
        [&](const foundation::Dictionary& payload) { received.push_back(*payload.at("id").string()); });
    // A content-available value of 1 marks the push as silent; the next push carries an alert
    // instead.
    uikit::PushGatewayClient::deliverPush(
        {{"id", "silent"}, {"aps", foundation::Dictionary{{"content-available", 1}}}});
    uikit::PushGatewayClient::deliverPush({{"id", "alert"}, {"aps", foundation::Dictionary{{"alert", "hi"}}}});
    foundation::RunLoop::main().runFor(0);
    // Called on the proxy directly, because no push leads to this callback. The empty payload is
    // fine here, as the journaling delegate does not read it.
    application->delegateProxy()->applicationDidReceiveRemoteNotification(*application, {});

    // One line from before the proxy, then four groups of three, each in the order app, first,
    // second. Had the second proxy call wrapped the delegate again, lines would be doubled.
    EXPECT_EQ(journal, (std::vector<std::string>{"app:fetch before", "app:token", "first:token", "second:token",
                                                 "app:failure", "first:failure", "second:failure", "app:fetch silent",
                                                 "first:fetch silent", "second:fetch silent", "app:notification",
                                                 "first:notification", "second:notification"}));
    EXPECT_EQ(received, (std::vector<std::string>{"alert"}));
}

TEST_F(VZUAppDelegateSwizzlerTest, InterceptorsHearLinksAndSessionsAfterTheDelegateWhoseAnswerStands) {
    // Declared first and so destroyed last, which keeps the classes registered while the delegate
    // and interceptors made from them are alive.
    LinkTargetClasses classes;
    std::vector<std::string> journal;
    auto application = VZUAppDelegateSwizzler::sharedApplication();
    // The delegate answers true and both link interceptors false, so a true result from opening a
    // URL can come only from the delegate.
    application->setDelegate(std::make_shared<OldStyleLinkTarget>("app", journal, true));
    auto full = std::make_shared<FullLinkTarget>("full", journal, false);
    auto oldStyle = std::make_shared<OldStyleLinkTarget>("old", journal, false);
    VZUAppDelegateSwizzler::registerAppDelegateInterceptor(full);
    VZUAppDelegateSwizzler::registerAppDelegateInterceptor(oldStyle);
    // Has no link callbacks, so it must be passed over: the expected journal holds no "plain"
    // line.
    VZUAppDelegateSwizzler::registerAppDelegateInterceptor(std::make_shared<JournalingDelegate>("plain", journal));
    const foundation::URL url = *foundation::URL::fromString("myapp://open?x=1");
    // The old-style callback takes the source as a separate string. The value is taken from this
    // options entry, which is how com.example.mail ends up in its journal lines.
    const foundation::Dictionary options{{uikit::UIApplicationOpenURLOptionsSourceApplicationKey, "com.example.mail"}};

    // The delegate's class has only the old-style method, so a URL opened with options reaches it
    // in that form.
    EXPECT_TRUE(application->openURLInApp(url, options)) << "not proxied yet: the delegate only";
    VZUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
    EXPECT_TRUE(application->openURLInApp(url, options));
    // Among the registered objects only the full interceptor has a method for activities. It is
    // still told, although the delegate has none.
    EXPECT_FALSE(
        application->continueUserActivityInApp(std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb)))
        << "the delegate answers no activity";
    int completions = 0;
    application->handleEventsForBackgroundURLSession("session-1", [&] { ++completions; });

    // The first line comes from the call before the proxy. The second URL call gives three lines,
    // one in each object's own style, and the activity and the session give one each, from the
    // full interceptor.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"app:source myapp://open?x=1 com.example.mail",
                                        "app:source myapp://open?x=1 com.example.mail", "full:open myapp://open?x=1",
                                        "old:source myapp://open?x=1 com.example.mail",
                                        "full:activity NSUserActivityTypeBrowsingWeb", "full:session session-1"}));
    EXPECT_EQ(completions, 0) << "the handler is theirs to call";
}

TEST_F(VZUAppDelegateSwizzlerTest, AnExtensionHasNoApplicationAndTheInfoKeyCanSwitchTheProxyOff) {
    // Checked before the test writes any value for the key: without one, the proxy is on.
    EXPECT_TRUE(VZUAppDelegateSwizzler::isAppDelegateProxyEnabled());
    // A false or a numeric 0 switches the proxy off. The string "NO" does not, since text is not
    // read as a boolean here.
    for (const auto& [value, enabled] :
         std::vector<std::pair<foundation::Value, bool>>{{foundation::Value(false), false},
                                                         {foundation::Value(0), false},
                                                         {foundation::Value(true), true},
                                                         {foundation::Value("NO"), true}}) {
        writeInfoPlist({{VZUAppDelegateSwizzler::kProxyEnabledInfoKey, value}});
        EXPECT_EQ(VZUAppDelegateSwizzler::isAppDelegateProxyEnabled(), enabled) << value.description();
    }
    // The last value written above, "NO", leaves the proxy enabled, so the missing proxy below is
    // due to the extension setting and not to the key.
    const foundation::ScopedOverride extension(utilities::VZUAppEnvironmentUtil::overridesForTesting(),
                                               {.isAppExtension = true});
    EXPECT_EQ(VZUAppDelegateSwizzler::sharedApplication(), nullptr);
    VZUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
    // Asks UIApplication directly, because the swizzler gives out no application in an extension.
    EXPECT_EQ(uikit::UIApplication::sharedApplication()->delegateProxy(), nullptr);
}

}  // namespace
}  // namespace vedtest
