#include "platform/uikit/UIApplication.h"

#include <variant>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/time/Clock.h"
#include "platform/uikit/PushGatewayClient.h"
#include "platform/uikit/RemoteNotifications.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {
namespace {

std::shared_ptr<UIApplication>& sharedHolder() {
    static std::shared_ptr<UIApplication> application;
    return application;
}

void post(UIApplication& application, const char* name) {
    foundation::NotificationCenter::defaultCenter().post(
        name, foundation::Value::object(std::static_pointer_cast<UIApplication>(application.shared_from_this())));
}

double uptime() { return foundation::Clock::current()->uptime(); }

}  // namespace

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    auto& application = sharedHolder();
    if (!application) application = std::make_shared<UIApplication>();
    return application;
}

void UIApplication::resetForTesting() { sharedHolder().reset(); }

std::shared_ptr<UIWindow> UIApplication::keyWindow() const { return UIWindow::keyWindow(); }

template <class F>
void UIApplication::forEachSceneDelegate(F&& call) {
    auto scenes = scenes_;
    for (const auto& scene : scenes) {
        if (auto delegate = scene->delegate()) call(*scene, *delegate);
    }
}

void UIApplication::registerForRemoteNotifications() {
    auto self = std::static_pointer_cast<UIApplication>(shared_from_this());
    dispatch::Queue::main()->async([self] {
        auto answer = RemoteNotifications::registrationAnswer();
        auto delegate = self->delegate();
        if (auto* token = std::get_if<foundation::Data>(&answer)) {
            self->registeredForRemoteNotifications_ = true;
            PushGatewayClient::registerDeviceToken(*token);
            if (delegate) delegate->application(*self, *token);
        } else if (delegate) {
            delegate->application(*self, std::get<foundation::Error>(answer));
        }
    });
}

void UIApplication::becomeActive() {
    if (state_ == UIApplicationState::Active) return;
    setState(UIApplicationState::Active);
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) {
        scene.setActivationState(UISceneActivationState::ForegroundActive);
        delegate.sceneDidBecomeActive(scene);
    });
    post(*this, UIApplicationDidBecomeActiveNotification);
}

void UIApplication::enterBackground() {
    if (state_ == UIApplicationState::Background) return;
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) {
        scene.setActivationState(UISceneActivationState::ForegroundInactive);
        delegate.sceneWillResignActive(scene);
    });
    post(*this, UIApplicationWillResignActiveNotification);
    setState(UIApplicationState::Background);
    backgroundDeadline_ = uptime() + kBackgroundTimeAllowance;
    scheduleExpiration();
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) {
        scene.setActivationState(UISceneActivationState::Background);
        delegate.sceneDidEnterBackground(scene);
    });
    post(*this, UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
    if (state_ != UIApplicationState::Background) return;
    ++backgroundGeneration_;
    backgroundDeadline_.reset();
    post(*this, UIApplicationWillEnterForegroundNotification);
    setState(UIApplicationState::Inactive);
    forEachSceneDelegate([](UIScene& scene, UISceneDelegate& delegate) {
        scene.setActivationState(UISceneActivationState::ForegroundInactive);
        delegate.sceneWillEnterForeground(scene);
    });
    becomeActive();
}

void UIApplication::terminate() {
    if (delegate_) delegate_->applicationWillTerminate(*this);
    post(*this, UIApplicationWillTerminateNotification);
    foundation::RunLoop::main().stop();
}

void UIApplication::setState(UIApplicationState state) { state_ = state; }

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithName(std::optional<std::string> name,
                                                                      std::function<void()> expirationHandler) {
    if (state_ == UIApplicationState::Background && backgroundTimeRemaining() <= 0) return UIBackgroundTaskInvalid;
    UIBackgroundTaskIdentifier identifier = nextTaskIdentifier_++;
    backgroundTasks_.emplace(identifier, BackgroundTask{std::move(name), std::move(expirationHandler)});
    return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) { backgroundTasks_.erase(identifier); }

double UIApplication::backgroundTimeRemaining() const {
    if (!backgroundDeadline_) return std::numeric_limits<double>::max();
    return std::max(0.0, *backgroundDeadline_ - uptime());
}

void UIApplication::scheduleExpiration() {
    std::weak_ptr<UIApplication> weakSelf = std::static_pointer_cast<UIApplication>(shared_from_this());
    uint64_t generation = ++backgroundGeneration_;
    dispatch::Queue::main()->after(kBackgroundTimeAllowance, [weakSelf, generation] {
        if (auto self = weakSelf.lock()) self->expireBackgroundTasks(generation);
    });
}

void UIApplication::expireBackgroundTasks(uint64_t generation) {
    if (generation != backgroundGeneration_) return;  // the app came back in front meanwhile
    auto tasks = backgroundTasks_;
    for (const auto& [identifier, task] : tasks) {
        if (backgroundTasks_.count(identifier) && task.expirationHandler) task.expirationHandler();
    }
}

}  // namespace uikit
