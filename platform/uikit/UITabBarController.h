#pragma once
// uikit::UITabBarController: a container that shows one of its child controllers at a
// time. Setting the controllers selects the first; selecting another index while the
// tab bar is on screen makes the old child disappear and the new one appear (its view
// is loaded first), and tells the display observer. An index out of range, or the
// index already selected, changes nothing.
// The runtime knows the class as "UITabBarController", a subclass of "UIViewController"
// from the platform's bundle.

#include <memory>
#include <vector>

#include "platform/uikit/UIViewController.h"

namespace uikit {

class UITabBarController : public UIViewController {
public:
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return childViewControllers(); }
    void setViewControllers(const std::vector<std::shared_ptr<UIViewController>>& controllers);

    size_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(size_t index);
    std::shared_ptr<UIViewController> selectedViewController() const;

    // Puts the selected child's view in place (loading it) before the children appear.
    void viewWillAppear(bool animated) override;

protected:
    std::vector<std::shared_ptr<UIViewController>> visibleChildViewControllers() const override;

private:
    void installSelectedView();

    size_t selectedIndex_ = 0;
};

}  // namespace uikit
