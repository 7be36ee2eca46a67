#pragma once
// uikit::UINavigationController: a container that shows the top of a stack of child
// controllers. Pushing a controller makes it the top (the first one pushed is the root);
// popping removes the top (never the root). While the navigation controller is on screen the old top disappears and the
// new one appears (its view loaded first), and only the top's view is in the container's view: the controllers below it
// are off screen. visibleViewController is the controller the navigation controller presents, when it presents one,
// else the top. The runtime knows the class as "UINavigationController", a subclass of "UIViewController" from the
// platform's bundle. Main thread only.

#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace uikit {

class UINavigationController : public UIViewController {
public:
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return childViewControllers(); }
    std::shared_ptr<UIViewController> topViewController() const;
    std::shared_ptr<UIViewController> visibleViewController() const;

    void pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
    // The popped controller; null when only the root is left.
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);

    // Puts the top's view in place (loading it) before the children appear.
    void viewWillAppear(bool animated) override;

protected:
    std::vector<std::shared_ptr<UIViewController>> visibleChildViewControllers() const override;

private:
    void replaceTop(const std::shared_ptr<UIViewController>& oldTop, const std::shared_ptr<UIViewController>& newTop,
                    bool animated);
    void installTopView();
};

}  // namespace uikit
