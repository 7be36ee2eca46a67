/*
 * Launches the application by class name, or drives the shared application directly, and checks
 * what its delegates are told. The delegates and the root screen write into one global journal,
 * which is mostly compared whole, so the order of the callbacks is asserted as well as their
 * presence. Launch tests queue their work before entering UIApplicationMain; the others turn the
 * main run loop themselves. The fixture empties the journal and registers the classes and the
 * storyboard that are later looked up by name.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/ClassFactory.h"
#include "platform/uikit/RemoteNotifications.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationMain.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

namespace vedtest {
namespace {

using namespace ::uikit;

// Global because the application creates the delegates from their class names, which leaves a test
// no chance to hand them a journal of its own.
std::vector<std::string> events;  // main thread only

struct RootScreen : UIViewController {
    void viewDidLoad() override { events.push_back("root didLoad"); }
    void viewDidAppear(bool) override { events.push_back("root didAppear"); }
};

struct TestAppDelegate : UIResponder, UIApplicationDelegate {
    bool application(UIApplication&, const LaunchOptions&) override {
        events.push_back("didFinishLaunching");
        return true;
    }
    // Gives just a name and the role. The delegate class and the storyboard come from the manifest
    // entry with the same name, so the string must match the one in writeManifest.
    std::shared_ptr<UISceneConfiguration> application(UIApplication&, UISceneSession& session,
                                                      const UISceneConnectionOptions&) override {
        events.push_back("configurationForConnecting");
        return UISceneConfiguration::configurationWithName("Default Configuration", session.role());
    }
    void application(UIApplication&, const foundation::Data& token) override {
        events.push_back("token of " + std::to_string(token.size()) + " bytes");
    }
    void application(UIApplication&, const foundation::Error& error) override {
        events.push_back("failed with " + std::to_string(error.code));
    }
};

// Keeps the window it is given, so that the journal can show whether the window was there when the
// scene connected.
struct TestSceneDelegate : UIResponder, UIWindowSceneDelegate {
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }
    void scene(UIScene& scene, UISceneSession&, const UISceneConnectionOptions&) override {
        // The suffix " with root" appears only if setWindow came before this call and the window
        // already had its root controller.
        events.push_back(std::string("willConnect ") + (dynamic_cast<UIWindowScene*>(&scene) ? "window scene" : "?") +
                         (window_ && window_->rootViewController() ? " with root" : ""));
    }
    void sceneWillEnterForeground(UIScene&) override { events.push_back("sceneWillEnterForeground"); }
    void sceneDidBecomeActive(UIScene&) override { events.push_back("sceneDidBecomeActive"); }
    void sceneDidEnterBackground(UIScene&) override { events.push_back("sceneDidEnterBackground"); }
};

class ApplicationTest : public vedtest::AppFixture {
protected:
    // As members, the registrations last from before SetUp until after TearDown. The names are the
    // ones passed to UIApplicationMain and written in the manifest.
    runtime::ScopedClass appDelegateClass{registerCreatableClass<TestAppDelegate>("TestAppDelegate")};
    runtime::ScopedClass sceneDelegateClass{registerCreatableClass<TestSceneDelegate>("TestSceneDelegate")};
    uint64_t activeObserver = 0;

    void SetUp() override {
        AppFixture::SetUp();
        // The journal outlives each test, so lines left by an earlier one have to be dropped here.
        events.clear();
        UIStoryboard::registerStoryboard("TestMain", [] { return std::make_shared<RootScreen>(); });
        // The default centre is shared by the process: without the removal in TearDown, a later
        // test would find "didBecomeActive" in its journal twice.
        activeObserver = foundation::NotificationCenter::defaultCenter().addObserver(
            UIApplicationDidBecomeActiveNotification, {}, [](const auto&) { events.push_back("didBecomeActive"); });
    }
    void TearDown() override {
        foundation::NotificationCenter::defaultCenter().removeObserver(activeObserver);
        AppFixture::TearDown();
    }

    // The manifest maps a session role to an array of configurations; this one holds a single
    // entry for the application role. It must be written before runApp, as launching reads it.
    void writeManifest() {
        foundation::Dictionary entry{{"UISceneConfigurationName", "Default Configuration"},
                                     {"UISceneDelegateClassName", "TestSceneDelegate"},
                                     {"UISceneStoryboardFile", "TestMain"}};
        foundation::Dictionary configurations{{UIWindowSceneSessionRoleApplication, foundation::Array{entry}}};
        writeInfoPlist(
            {{"UIApplicationSceneManifest", foundation::Dictionary{{"UISceneConfigurations", configurations}}}});
    }

    // Runs the app until `whileRunning` (queued on the main queue) has run, then quits.
    int runApp(std::function<void()> whileRunning) {
        // Queued beforehand because UIApplicationMain does not return until the application
        // terminates. The quit sits in the same block, after the test's work, so that work still
        // sees a running application.
        dispatch::Queue::main()->async([whileRunning] {
            whileRunning();
            UIApplication::sharedApplication()->terminate();
        });
        return UIApplicationMain(0, nullptr, std::nullopt, "TestAppDelegate");
    }
};

TEST_F(ApplicationTest, LaunchCreatesTheDelegatesByNameAndConnectsAWindowSceneFromTheManifest) {
    writeManifest();
    std::shared_ptr<UIWindow> keyWindow;
    // The key window is picked up while the application runs, and the strong pointer keeps it for
    // the checks after the return.
    EXPECT_EQ(runApp([&] { keyWindow = UIApplication::sharedApplication()->keyWindow(); }), 0);

    // The configuration is asked for after launching has finished, the root view loads before the
    // scene connects, and the application's own notification comes last, after the scene has
    // become active.
    EXPECT_EQ(events,
              (std::vector<std::string>{"didFinishLaunching", "configurationForConnecting", "root didLoad",
                                        "willConnect window scene with root", "root didAppear",
                                        "sceneWillEnterForeground", "sceneDidBecomeActive", "didBecomeActive"}));
    ASSERT_TRUE(keyWindow);
    EXPECT_TRUE(std::dynamic_pointer_cast<RootScreen>(keyWindow->rootViewController()));
    auto scene = std::dynamic_pointer_cast<UIWindowScene>(keyWindow->windowSceneForTesting());
    ASSERT_TRUE(scene);
    // The delegate returned a configuration without a class name, so this name can only have come
    // from the manifest.
    EXPECT_EQ(scene->session()->configuration()->delegateClassName(), "TestSceneDelegate");
    EXPECT_EQ(UIApplication::sharedApplication()->applicationState(), UIApplicationState::Active);
}

TEST_F(ApplicationTest, WithoutAManifestThereIsNoSceneAndAnUnknownDelegateClassRaises) {
    EXPECT_EQ(runApp([] {}), 0);
    // Without a manifest no configuration is asked for and no scene callback comes, yet the
    // application still becomes active.
    EXPECT_EQ(events, (std::vector<std::string>{"didFinishLaunching", "didBecomeActive"}));
    EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), nullptr);
    // Called directly and with no quit queued, so the exception has to come before the application
    // starts to run.
    EXPECT_THROW(UIApplicationMain(0, nullptr, std::nullopt, "NoSuchDelegate"), foundation::Exception);
}

TEST_F(ApplicationTest, TheApplicationIsFoundByClassName) {
    auto cls = runtime::classNamed("UIApplication");
    ASSERT_TRUE(cls);
    ASSERT_TRUE(cls->respondsTo("sharedApplication"));
    // The class operation must answer the very object that the C++ accessor returns, not a second
    // application.
    EXPECT_EQ(cls->invoke<runtime::Id()>("sharedApplication"), UIApplication::sharedApplication());
}

TEST_F(ApplicationTest, RemoteRegistrationAnswersOnTheMainQueueWithTheTokenOrTheFailure) {
    auto application = UIApplication::sharedApplication();
    application->setDelegate(std::make_shared<TestAppDelegate>());
    application->registerForRemoteNotifications();
    EXPECT_TRUE(events.empty()) << "the answer comes later";
    // Turns the run loop until the answer arrives. If the time limit passes first, the journal is
    // still empty and the next comparison fails.
    foundation::RunLoop::main().runUntil([] { return !events.empty(); }, vedtest::kHangSeconds);
    EXPECT_EQ(events, (std::vector<std::string>{"token of 32 bytes"}));
    EXPECT_TRUE(application->isRegisteredForRemoteNotificationsForTesting());

    RemoteNotifications::setRegistrationFailure(RemoteNotifications::defaultRegistrationFailure());
    application->registerForRemoteNotifications();
    // The first answer is still in the journal, so the second is awaited as a size of two.
    foundation::RunLoop::main().runUntil([] { return events.size() == 2; }, vedtest::kHangSeconds);
    EXPECT_EQ(events.back(), "failed with 3000");
}

// Walks through an allowance of 30 seconds: 29 seconds in the background leave 1, and one more
// second expires the task still open.
TEST_F(ApplicationTest, BackgroundTasksExpireAfterTheAllowanceUnlessEndedOrBackInFront) {
    auto application = UIApplication::sharedApplication();
    std::vector<std::string> expired;
    auto kept = application->beginBackgroundTaskWithName("kept", [&] { expired.push_back("kept"); });
    auto ended = application->beginBackgroundTaskWithExpirationHandlerForTesting([&] { expired.push_back("ended"); });
    // Ended before the application leaves the front, so its handler must stay silent when the
    // allowance runs out.
    application->endBackgroundTask(ended);
    EXPECT_EQ(application->liveBackgroundTasks(), (std::map<UIBackgroundTaskIdentifier, std::string>{{kept, "kept"}}));
    // In front there is no limit, which shows as a huge number and not as the allowance.
    EXPECT_GT(application->backgroundTimeRemainingForTesting(), 1e300);

    application->enterBackground();
    foundation::RunLoop::main().runFor(29);
    EXPECT_TRUE(expired.empty());
    // The comparison tolerates rounding alone, so the run loop's time has to advance by exactly
    // the 29 seconds asked for.
    EXPECT_DOUBLE_EQ(application->backgroundTimeRemainingForTesting(), 1);
    foundation::RunLoop::main().runFor(1);
    EXPECT_EQ(expired, (std::vector<std::string>{"kept"}));
    // With the allowance used up, a new task is refused with the invalid identifier.
    EXPECT_EQ(application->beginBackgroundTaskWithExpirationHandlerForTesting({}), UIBackgroundTaskInvalid);

    application->enterForeground();
    application->enterBackground();
    foundation::RunLoop::main().runFor(10);
    application->enterForeground();
    // The 10 seconds behind and these 60 in front add up to more than the allowance, so an expiry
    // left armed would come due here.
    foundation::RunLoop::main().runFor(60);
    EXPECT_EQ(expired.size(), 1u) << "coming back in front stops the expiry";
    application->endBackgroundTask(kept);
    EXPECT_TRUE(application->liveBackgroundTasks().empty());
}

}  // namespace
}  // namespace vedtest
