#pragma once
// uikit::UIWindow: the root of a view tree on screen. Its root view controller's view
// fills it. The key window (UIApplication::keyWindow) is the one that last became key;
// the display observer is told of views added to or removed from a window directly
// (such as toasts) and of a window becoming key. When a window becomes key while another
// one was, UIWindowDidResignKeyNotification is posted on the default notification centre
// with the window that stopped being key as its object, after the new one took over (so
// observers already see the new key window). Main thread only.

#include <memory>

#include "platform/uikit/UIView.h"

namespace uikit {

inline constexpr const char UIWindowDidResignKeyNotification[] = "UIWindowDidResignKeyNotification";

class UIViewController;
class UIWindowScene;

class UIWindow : public UIView {
public:
    UIWindow() : UIView(CGRect(0, 0, kScreenWidth, kScreenHeight)) {}
    explicit UIWindow(CGRect frame) : UIView(frame) {}
    // A window of the scene, filling the screen (windowForScene also lists it in the scene).
    explicit UIWindow(const std::shared_ptr<UIWindowScene>& scene);
    static std::shared_ptr<UIWindow> windowForScene(const std::shared_ptr<UIWindowScene>& scene);

    std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
    // Installs the controller's view in the window; when the window is visible the old
    // root disappears and the new one appears.
    void setRootViewController(std::shared_ptr<UIViewController> controller);

    std::shared_ptr<UIWindowScene> windowSceneForTesting() const { return scene_.lock(); }

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    bool isVisible() const { return visible_; }
    // The key window of the process (what UIApplication::keyWindow answers), if any.
    static std::shared_ptr<UIWindow> keyWindow();

protected:
    void didAddSubview(UIView& subview) override;
    void willRemoveSubview(UIView& subview) override;

private:
    friend void resetForTesting();  // UIApplicationMain.h: leaves the process without a key window
    void resignKeyWindow();

    std::shared_ptr<UIViewController> rootViewController_;
    std::weak_ptr<UIWindowScene> scene_;
    bool visible_ = false;
};

}  // namespace uikit
