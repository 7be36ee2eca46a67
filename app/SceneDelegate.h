#pragma once
// SceneDelegate: the delegate of the app's window scene. The platform gives it the
// window made from the interface file; it only accepts window scenes.
// Main thread: the platform calls every entry on the main queue, and each asserts it.

#include <memory>

#include "platform/uikit/UIScene.h"
#include "platform/uikit/UIWindow.h"

class SceneDelegate : public uikit::UIResponder, public uikit::UIWindowSceneDelegate {
public:
    std::shared_ptr<uikit::UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<uikit::UIWindow> window) override { window_ = std::move(window); }

    void scene(uikit::UIScene& scene, uikit::UISceneSession& session,
               const uikit::UISceneConnectionOptions& connectionOptions) override;
    void sceneDidDisconnect(uikit::UIScene& scene) override;
    void sceneDidBecomeActive(uikit::UIScene& scene) override;
    void sceneWillResignActive(uikit::UIScene& scene) override;
    void sceneWillEnterForeground(uikit::UIScene& scene) override;
    void sceneDidEnterBackground(uikit::UIScene& scene) override;

private:
    std::shared_ptr<uikit::UIWindow> window_;
};
