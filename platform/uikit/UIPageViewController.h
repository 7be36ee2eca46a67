#pragma once
// uikit::UIPageViewController: a container that shows a page, its viewControllers (one
// controller, or two side by side). Setting the controllers replaces the shown ones: while
// the page view controller is on screen the old ones disappear and the new ones appear
// (their views loaded first), and only their views are in the container's view.
// The runtime knows the class as "UIPageViewController", a subclass of "UIViewController"
// from the platform's bundle. Main thread only.

#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace uikit {

class UIPageViewController : public UIViewController {
public:
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return childViewControllers(); }
    void setViewControllers(const std::vector<std::shared_ptr<UIViewController>>& controllers, bool animated);

    // Puts the shown views in place (loading them) before the children appear.
    void viewWillAppear(bool animated) override;

private:
    void installShownViews();
};

}  // namespace uikit
