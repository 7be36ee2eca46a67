/*
 * Runs the app's life cycle, its notifications and its background time. Each state change informs
 * delegates and posts notifications in a fixed order. Entering the background sets a deadline and
 * a timer; tasks still live when the timer fires have their expiration handlers called, unless the
 * app returned first. The background fields are guarded by backgroundMutex_, and handlers run
 * outside it. Push registration is answered later on the main queue, where a token goes to the
 * push gateway and then to the delegate.
 */
#include "platform/uikit/UIApplication.h"
#include "platform/dispatch/Mutex.h"

#include <variant>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"
#include "platform/time/Clock.h"
#include "platform/uikit/DisplayObserver.h"
#include "platform/uikit/PushGatewayClient.h"
#include "platform/uikit/RemoteNotifications.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {
namespace {

dispatch::Mutex& sharedHolderMutex() {
    static dispatch::Mutex mutex;
    return mutex;
}

std::shared_ptr<UIApplication>& sharedHolder() REQUIRES(sharedHolderMutex()) {
    static foundation::NeverDestroyed<std::shared_ptr<UIApplication>> application;
    return *application;
}

void post(UIApplication& application, const char* name) {
    foundation::NotificationCenter::defaultCenter().post(
        name, foundation::Value::object(std::static_pointer_cast<UIApplication>(application.shared_from_this())));
}

double uptime() { return foundation::Clock::current()->uptime(); }

// Code that must not link the application (measurement, for one) finds it by class name.
const runtime::LoadHook registerApplicationClass([] {
    auto cls = runtime::Class::make<UIApplication>("UIApplication");
    cls->addClassMethod<runtime::Id()>("sharedApplication",
                                       [] { return runtime::Id(UIApplication::sharedApplication()); });
    runtime::registerClass(cls);
});

}  // namespace

// The lock covers both the check and the creation, so threads that race for the first call get the
// same object.
std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    dispatch::MutexLock lock(sharedHolderMutex());
    auto& application = sharedHolder();
    if (!application) application = std::make_shared<UIApplication>();
    return application;
}

// Code that still holds the old application keeps it alive; the next sharedApplication call makes
// a new one.
void UIApplication::resetForTesting() {
    dispatch::MutexLock lock(sharedHolderMutex());
    sharedHolder().reset();
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const { return UIWindow::keyWindow(); }

template <class F>
void UIApplication::forEachSceneDelegate(F&& call) {
    // Iterates over a copy, so a delegate that adds or removes scenes while it is called does not
    // upset the loop.
    auto scenes = scenes_;
    for (const auto& scene : scenes) {
        if (auto delegate = scene->delegate()) call(*scene, *delegate);
    }
}

void UIApplication::scheduleLocalNotification(UILocalNotification notification) {
    mainQueue_.assertCurrent();
    scheduledLocalNotifications_.push_back(std::move(notification));
    if (auto observer = displayObserver()) observer->didScheduleLocalNotification(scheduledLocalNotifications_.back());
}

void UIApplication::registerForRemoteNotifications() {
    auto self = std::static_pointer_cast<UIApplication>(shared_from_this());
    // Answers after the current main queue work. The delegate is looked up when the block runs, so
    // one set in the meantime is still told. With a token, the flag and the gateway come before
    // the delegate; an error leaves the flag as it was.
    dispatch::Queue::main()->async([self] {
        auto answer = RemoteNotifications::registrationAnswer();
        auto delegate = self->remoteNotificationDelegate();
        if (auto* token = std::get_if<foundation::Data>(&answer)) {
            self->mainQueue_.assertCurrent();
            self->registeredForRemoteNotifications_ = true;
            PushGatewayClient::registerDeviceToken(*token);
            if (delegate) delegate->application(*self, *token);
        } else if (delegate) {
            delegate->application(*self, std::get<foundation::Error>(answer));
        }
    });
}

void UIApplication::didReceiveRemoteNotification(const foundation::Dictionary& userInfo) {
    if (auto delegate = remoteNotificationDelegate()) {
        delegate->applicationDidReceiveRemoteNotificationFetchCompletionHandler(*this, userInfo,
                                                                                [](UIBackgroundFetchResult) {});
    }
}

std::shared_ptr<UIApplicationDelegate> UIApplication::remoteNotificationDelegate() const {
    return delegateProxy_ ? delegateProxy_ : delegate_;
}

void UIApplication::becomeActive() {
    if (state_ == UIApplicationState::Active) return;
    setState(UIApplicationState::Active);
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) { delegate.sceneDidBecomeActive(scene); });
    post(*this, UIApplicationDidBecomeActiveNotification);
}

void UIApplication::enterBackground() {
    if (state_ == UIApplicationState::Background) return;
    // Delegates and observers hear of resigning while the old state still holds.
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) { delegate.sceneWillResignActive(scene); });
    post(*this, UIApplicationWillResignActiveNotification);
    setState(UIApplicationState::Background);
    {
        dispatch::MutexLock lock(backgroundMutex_);
        // Deadline and timer are in place before sceneDidEnterBackground, so tasks begun there are
        // measured against them. With an allowance of 30 seconds, for example, entering at uptime
        // 500 would set the deadline to 530.
        backgroundDeadline_ = uptime() + kBackgroundTimeAllowance;
    }
    scheduleExpiration();
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) { delegate.sceneDidEnterBackground(scene); });
    post(*this, UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
    if (state_ != UIApplicationState::Background) return;
    {
        dispatch::MutexLock lock(backgroundMutex_);
        // Makes the pending timer stale; with the deadline gone as well, new tasks are accepted
        // again.
        ++backgroundGeneration_;
        backgroundDeadline_.reset();
    }
    post(*this, UIApplicationWillEnterForegroundNotification);
    setState(UIApplicationState::Inactive);
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) { delegate.sceneWillEnterForeground(scene); });
    becomeActive();
}

void UIApplication::terminate() {
    if (delegate_) delegate_->applicationWillTerminate(*this);
    post(*this, UIApplicationWillTerminateNotification);
    // Comes last, so the delegate and the observers have been called before the main run loop is
    // told to stop.
    foundation::RunLoop::main().stop();
}

void UIApplication::setState(UIApplicationState state) { state_ = state; }

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithName(std::optional<std::string> name,
                                                                      std::function<void()> expirationHandler) {
    // With a deadline of 530, a call at uptime 529 is accepted, and one at 530 gets
    // UIBackgroundTaskInvalid and its handler is never stored.
    dispatch::MutexLock lock(backgroundMutex_);
    // A deadline exists only while the app is in the background.
    if (backgroundDeadline_ && *backgroundDeadline_ - uptime() <= 0) return UIBackgroundTaskInvalid;
    UIBackgroundTaskIdentifier identifier = nextTaskIdentifier_++;
    backgroundTasks_.emplace(identifier, BackgroundTask{std::move(name), std::move(expirationHandler)});
    return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
    dispatch::MutexLock lock(backgroundMutex_);
    backgroundTasks_.erase(identifier);
}

std::map<UIBackgroundTaskIdentifier, std::string> UIApplication::liveBackgroundTasks() const {
    dispatch::MutexLock lock(backgroundMutex_);
    std::map<UIBackgroundTaskIdentifier, std::string> live;
    for (const auto& [identifier, task] : backgroundTasks_) live.emplace(identifier, task.name.value_or(""));
    return live;
}

double UIApplication::backgroundTimeRemainingForTesting() const {
    dispatch::MutexLock lock(backgroundMutex_);
    // Without a deadline there is no limit, shown as the largest double. Past the deadline the
    // answer stays at 0: a deadline of 530 at uptime 540 gives 0, not -10.
    if (!backgroundDeadline_) return std::numeric_limits<double>::max();
    return std::max(0.0, *backgroundDeadline_ - uptime());
}

void UIApplication::scheduleExpiration() {
    std::weak_ptr<UIApplication> weakSelf = std::static_pointer_cast<UIApplication>(shared_from_this());
    uint64_t generation;
    {
        dispatch::MutexLock lock(backgroundMutex_);
        // Each trip to the background gets its own number. If the count stands at 5, entering
        // makes it 6, returning 7 and entering again 8; the first timer carries 6, no longer
        // matches and does nothing.
        generation = ++backgroundGeneration_;
    }
    dispatch::Queue::main()->after(kBackgroundTimeAllowance, [weakSelf, generation] {
        if (auto self = weakSelf.lock()) self->expireBackgroundTasks(generation);
    });
}

void UIApplication::expireBackgroundTasks(uint64_t generation) {
    std::map<UIBackgroundTaskIdentifier, BackgroundTask> tasks;
    {
        dispatch::MutexLock lock(backgroundMutex_);
        if (generation != backgroundGeneration_) return;  // the app came back in front meanwhile
        // Copied so that a handler which ends its own task does not destroy the function that is
        // running, and so that changes to backgroundTasks_ cannot upset the loop.
        tasks = backgroundTasks_;
    }
    // Handlers run without the lock: they end their tasks, from this thread or another.
    for (const auto& [identifier, task] : tasks) {
        bool stillRunning;
        {
            dispatch::MutexLock lock(backgroundMutex_);
            // An earlier handler may have ended this task as well, and then its own handler is
            // skipped. Calling a handler does not remove its task; endBackgroundTask does that.
            stillRunning = backgroundTasks_.count(identifier) > 0;
        }
        if (stillRunning && task.expirationHandler) task.expirationHandler();
    }
}

}  // namespace uikit
