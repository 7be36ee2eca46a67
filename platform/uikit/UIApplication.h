#pragma once
// uikit::UIApplication: the one application object of the process and its delegate.
//
// - State: Inactive while launching, Active once the first scene is active, Background
//   after enterBackground(); the transitions post the platform's notifications on the
//   default notification centre (object: the application) and tell the scenes' delegates.
// - registerForRemoteNotifications(): answers later on the main queue through the
//   delegate: the device token (RemoteNotifications.h) or the failure. The token is also
//   registered with the loopback push gateway when one is named (PushGatewayClient.h).
// - didReceiveRemoteNotification(userInfo): a silent push arrived; the delegate's fetch
//   callback gets it (its completion may be called or not; nothing waits for it).
// - A delegate proxy, once set, stands in front of the delegate for the four
//   remote-notification callbacks (token, registration failure, notification with and
//   without fetch completion): they go to the proxy, which calls the delegate itself.
// - Links and background sessions (openURLInApp, continueUserActivityInApp,
//   handleEventsForBackgroundURLSession): the platform hands the app a URL, an activity or a
//   background session's events through the delegate's optional operations (NSUserActivity.h
//   and kUIApplicationHandleEventsForBackgroundURLSessionSelector below), asked of the proxy
//   when there is one, else of the delegate; a target that answers none of them gets nothing.
// - Background tasks: while the app is in front they never expire; kBackgroundTimeAllowance
//   seconds (on the installed clock) after the app went to the background, the
//   expiration handler of every unfinished task runs on the main queue, and no new task
//   can begin (UIBackgroundTaskInvalid) until the app is in front again.
//   endBackgroundTask ends a task; an ended or unknown identifier is ignored.
// - terminate(): tells the delegate and posts the will-terminate notification, then
//   stops the main run loop (UIApplicationMain then returns).
// The class is registered with the runtime as "UIApplication", with the class operation
// "sharedApplication" (runtime::Id()).
// Main thread only, except where noted: sharedApplication() and the background-task
// operations (begin, end, time remaining) may be called from any thread. The registration flag
// and the kept local notifications are confined to the main queue as the compiler checks it
// (dispatch/QueueChecker.h): their readers abort off the main thread in debug builds.

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/NSUserActivity.h"
#include "platform/uikit/UILocalNotification.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIScene.h"

namespace uikit {

class UIApplication;
class UIWindow;

inline constexpr const char* UIApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

// Launch options (the did-finish-launching notification's user info): the URL the app was
// opened with (a foundation::URL object reference), and the activity it was launched to
// continue (a dictionary holding the NSUserActivity object under the activity key).
inline constexpr const char UIApplicationLaunchOptionsURLKey[] = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char UIApplicationLaunchOptionsUserActivityDictionaryKey[] =
    "UIApplicationLaunchOptionsUserActivityDictionaryKey";
inline constexpr const char UIApplicationLaunchOptionsUserActivityKey[] = "UIApplicationLaunchOptionsUserActivityKey";

enum class UIApplicationState { Active = 0, Inactive = 1, Background = 2 };

enum class UIBackgroundFetchResult { NewData = 0, NoData = 1, Failed = 2 };
using UIBackgroundFetchCompletion = std::function<void(UIBackgroundFetchResult result)>;

using UIBackgroundTaskIdentifier = unsigned long;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

// Launch and open-URL options: the application that asked to open the URL (a string).
inline constexpr const char UIApplicationOpenURLOptionsSourceApplicationKey[] =
    "UIApplicationOpenURLOptionsSourceApplicationKey";

// The delegate's optional background-session operation, answered like the link operations
// (NSUserActivity.h): the session's identifier and the handler to call once its events are
// handled.
inline constexpr const char kUIApplicationHandleEventsForBackgroundURLSessionSelector[] =
    "application:handleEventsForBackgroundURLSession:completionHandler:";
using UIApplicationHandleEventsForBackgroundURLSessionSignature = void(std::shared_ptr<UIApplication> application,
                                                                       std::string identifier,
                                                                       std::function<void()> completionHandler);

// Hands an opened URL to a delegate object as the platform does: "application:openURL:options:"
// when it answers it, else "application:openURL:sourceApplication:annotation:" (the options'
// source application, "" when none; an empty annotation), else "application:handleOpenURL:".
// Answers what the operation answered; NO when the object answers none of them.
bool UIApplicationDeliverOpenURL(runtime::Object& target, const std::shared_ptr<UIApplication>& application,
                                 const foundation::URL& url, const foundation::Dictionary& options);

class UIApplicationDelegate {
public:
    using LaunchOptions = foundation::Dictionary;
    virtual ~UIApplicationDelegate() = default;

    // application:didFinishLaunchingWithOptions:
    virtual bool application(UIApplication& /*application*/, const LaunchOptions& /*launchOptions*/) { return true; }
    // application:configurationForConnectingSceneSession:options: (null: the manifest's first
    // configuration for the session's role)
    virtual std::shared_ptr<UISceneConfiguration> application(UIApplication& /*application*/,
                                                              UISceneSession& /*connectingSceneSession*/,
                                                              const UISceneConnectionOptions& /*options*/) {
        return nullptr;
    }
    // application:didDiscardSceneSessions:
    virtual void application(UIApplication& /*application*/,
                             const std::vector<std::shared_ptr<UISceneSession>>& /*sceneSessions*/) {}
    // application:didRegisterForRemoteNotificationsWithDeviceToken:
    virtual void application(UIApplication& /*application*/, const foundation::Data& /*deviceToken*/) {}
    // application:didFailToRegisterForRemoteNotificationsWithError:
    virtual void application(UIApplication& /*application*/, const foundation::Error& /*error*/) {}
    // application:didReceiveRemoteNotification:
    virtual void applicationDidReceiveRemoteNotification(UIApplication& /*application*/,
                                                         const foundation::Dictionary& /*userInfo*/) {}
    // application:didReceiveRemoteNotification:fetchCompletionHandler:
    virtual void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        UIApplication& /*application*/, const foundation::Dictionary& /*userInfo*/,
        UIBackgroundFetchCompletion /*completionHandler*/) {}
    virtual void applicationWillTerminate(UIApplication& /*application*/) {}

    // The delegate's window, for apps without scenes.
    virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
};

class UIApplication : public UIResponder {
public:
    static constexpr double kBackgroundTimeAllowance = 30.0;

    // The application object (made on first use; UIApplicationMain uses it too).
    static std::shared_ptr<UIApplication> sharedApplication();

    std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    UIApplicationState applicationState() const { return state_; }
    std::shared_ptr<UIWindow> keyWindow() const;
    void addConnectedScene(const std::shared_ptr<UIScene>& scene) { scenes_.push_back(scene); }

    void registerForRemoteNotifications();
    void didReceiveRemoteNotification(const foundation::Dictionary& userInfo);
    std::shared_ptr<UIApplicationDelegate> delegateProxy() const { return delegateProxy_; }
    void setDelegateProxy(std::shared_ptr<UIApplicationDelegate> proxy) { delegateProxy_ = std::move(proxy); }
    bool isRegisteredForRemoteNotificationsForTesting() const {
        mainQueue_.assertCurrent();
        return registeredForRemoteNotifications_;
    }

    // Keeps the notification, in order, and tells the display observer (DisplayObserver.h),
    // which shows it; tests read what was kept.
    void scheduleLocalNotification(UILocalNotification notification);
    const std::vector<UILocalNotification>& scheduledLocalNotifications() const {
        mainQueue_.assertCurrent();
        return scheduledLocalNotifications_;
    }

    UIBackgroundTaskIdentifier beginBackgroundTaskWithName(std::optional<std::string> name,
                                                           std::function<void()> expirationHandler);
    UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandlerForTesting(
        std::function<void()> expirationHandler) {
        return beginBackgroundTaskWithName(std::nullopt, std::move(expirationHandler));
    }
    void endBackgroundTask(UIBackgroundTaskIdentifier identifier);
    // The tasks begun and not ended yet, identifier → name (empty for an unnamed one).
    std::map<UIBackgroundTaskIdentifier, std::string> liveBackgroundTasks() const;
    // Seconds left before the background tasks expire (the largest double while in front).
    double backgroundTimeRemainingForTesting() const;

    // ---- What the platform does to the app (UIApplicationMain, the front end, tests) ----
    void becomeActive();
    void enterBackground();
    void enterForeground();
    void terminate();
    // Opens the URL in the app; answers whether the app handled it.
    bool openURLInApp(const foundation::URL& url, const foundation::Dictionary& options = {});
    // Hands the app an activity to continue; answers whether the app handled it.
    bool continueUserActivityInApp(const std::shared_ptr<NSUserActivity>& activity);
    // Wakes the app for the events of its background URL session.
    void handleEventsForBackgroundURLSession(const std::string& identifier, std::function<void()> completionHandler);

    static void resetForTesting();

private:
    struct BackgroundTask {
        std::optional<std::string> name;
        std::function<void()> expirationHandler;
    };
    void setState(UIApplicationState state);
    void scheduleExpiration();
    void expireBackgroundTasks(uint64_t generation);
    template <class F>
    void forEachSceneDelegate(F&& call);

    // Where the remote-notification callbacks go: the proxy when there is one, else the delegate.
    std::shared_ptr<UIApplicationDelegate> remoteNotificationDelegate() const;
    // The same object when it is a runtime object answering named operations, else null.
    std::shared_ptr<runtime::Object> linkTarget() const;

    std::shared_ptr<UIApplicationDelegate> delegate_;
    std::shared_ptr<UIApplicationDelegate> delegateProxy_;
    UIApplicationState state_ = UIApplicationState::Inactive;
    std::vector<std::shared_ptr<UIScene>> scenes_;
    const dispatch::QueueChecker mainQueue_{dispatch::Queue::main()};
    bool registeredForRemoteNotifications_ GUARDED_BY(mainQueue_) = false;
    std::vector<UILocalNotification> scheduledLocalNotifications_ GUARDED_BY(mainQueue_);
    mutable dispatch::Mutex backgroundMutex_;
    std::map<UIBackgroundTaskIdentifier, BackgroundTask> backgroundTasks_ GUARDED_BY(backgroundMutex_);
    UIBackgroundTaskIdentifier nextTaskIdentifier_ GUARDED_BY(backgroundMutex_) = 1;
    std::optional<double> backgroundDeadline_ GUARDED_BY(backgroundMutex_);  // uptime at which background tasks expire
    uint64_t backgroundGeneration_ GUARDED_BY(backgroundMutex_) = 0;
};

}  // namespace uikit
