/*
 * Shows one child at a time, chosen by an index into the inherited child list. Changing the index
 * or the list ends in installSelectedView(), which takes the other children's views out of the
 * container and puts the selected one in. If the container's view is not loaded yet, that step is
 * left to viewWillAppear().
 */
#include "platform/uikit/UITabBarController.h"

#include "platform/runtime/LoadHook.h"
#include "platform/uikit/DisplayObserver.h"

namespace uikit {
namespace {

const runtime::LoadHook registerUITabBarControllerClass([] {
    (void)registerViewControllerClass<UITabBarController>("UITabBarController");
});

}  // namespace

void UITabBarController::setViewControllers(const std::vector<std::shared_ptr<UIViewController>>& controllers) {
    // Copied because removing children changes the list being walked.
    auto old = childViewControllers();
    for (const auto& child : old) {
        if (child->isViewLoaded()) child->view()->removeFromSuperview();
        child->removeFromParentViewController();
    }
    for (const auto& child : controllers) addChildViewController(child);
    selectedIndex_ = 0;
    if (isViewLoaded()) installSelectedView();
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const {
    const auto& children = childViewControllers();
    // The bounds check covers an empty list, where index 0 is not below size 0 and the result is
    // null.
    return selectedIndex_ < children.size() ? children[selectedIndex_] : nullptr;
}

void UITabBarController::setSelectedIndex(size_t index) {
    // With three children, indexes 0 to 2 are accepted and 3 is ignored.
    if (index >= childViewControllers().size() || index == selectedIndex_) return;
    auto oldChild = selectedViewController();
    auto newChild = childViewControllers()[index];
    bool onScreen = isAppeared();
    if (onScreen) {
        oldChild->beginAppearanceTransition(false, false);
        newChild->beginAppearanceTransition(true, false);
    }
    // Set before installing, since installSelectedView() finds the child to show through this
    // index.
    selectedIndex_ = index;
    if (isViewLoaded()) installSelectedView();
    if (onScreen) {
        oldChild->endAppearanceTransition();
        newChild->endAppearanceTransition();
    }
    // Told last, when the new selection is in effect, and also when the tab bar is off screen.
    if (auto observer = displayObserver()) observer->didSelectTab(*this);
}

void UITabBarController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    installSelectedView();
}

void UITabBarController::installSelectedView() {
    auto container = view();
    for (const auto& child : childViewControllers()) {
        // Testing isViewLoaded() before view() keeps tabs that were never shown from loading their
        // views here.
        if (child != selectedViewController() && child->isViewLoaded() && child->view()->superview() == container) {
            child->view()->removeFromSuperview();
        }
    }
    if (auto selected = selectedViewController()) {
        auto childView = selected->view();
        childView->setFrame(container->bounds());
        if (childView->superview() != container) container->addSubview(childView);
    }
}

// Reports just the selected child, or an empty list when there is none, so the hidden tabs are
// left out.
std::vector<std::shared_ptr<UIViewController>> UITabBarController::visibleChildViewControllers() const {
    if (auto selected = selectedViewController()) return {selected};
    return {};
}

}  // namespace uikit
