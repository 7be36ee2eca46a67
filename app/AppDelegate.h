#pragma once
// AppDelegate: the application delegate and the notification centre's delegate.
//
// At launch it makes itself the notification centre's delegate and asks for alert,
// sound and badge permission; when granted it registers for remote notifications on the
// main queue and stores the device token as lower-case hexadecimal. Each connecting
// scene gets the "Default Configuration". Every push, arriving in front or tapped, is
// recorded in the push globals and handed to the verification framework, whose dialog
// data is posted in-process as "showPopUp".
//
// Main thread: the platform calls every entry on the main queue, and each asserts it.

#include <memory>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIApplication.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

inline constexpr const char* kShowPopUpNotification = "showPopUp";

class AppDelegate : public uikit::UIResponder,
                    public uikit::UIApplicationDelegate,
                    public usernotifications::UNUserNotificationCenterDelegate {
public:
    // The app never sets it (its window comes with the scene).
    std::shared_ptr<uikit::UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<uikit::UIWindow> window) { window_ = std::move(window); }

    bool application(uikit::UIApplication& application, const LaunchOptions& launchOptions) override;
    std::shared_ptr<uikit::UISceneConfiguration> application(uikit::UIApplication& application,
                                                             uikit::UISceneSession& connectingSceneSession,
                                                             const uikit::UISceneConnectionOptions& options) override;
    void application(uikit::UIApplication& application,
                     const std::vector<std::shared_ptr<uikit::UISceneSession>>& sceneSessions) override;
    void registerForPushNotification();
    void application(uikit::UIApplication& application, const foundation::Data& deviceToken) override;
    void application(uikit::UIApplication& application, const foundation::Error& error) override;

    // Push arrived while the app is in front.
    void userNotificationCenter(usernotifications::UNUserNotificationCenter& center,
                                const std::shared_ptr<usernotifications::UNNotification>& notification,
                                std::function<void(uint32_t)> completionHandler) override;
    void pushNotificationtoCorvane(const foundation::Dictionary& userInfo);
    // The user tapped a push.
    void userNotificationCenter(usernotifications::UNUserNotificationCenter& center,
                                const std::shared_ptr<usernotifications::UNNotificationResponse>& response,
                                std::function<void()> completionHandler) override;

private:
    std::shared_ptr<uikit::UIWindow> window_;
};
