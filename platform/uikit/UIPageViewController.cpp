/*
 * Shows a set of child controllers by swapping the whole child list at once. setViewControllers()
 * detaches the old children and adds the new ones, and installShownViews() then loads each child's
 * view and puts it in the container. Appearance transitions are sent only while on screen; before
 * the container's view is loaded, installing is left to viewWillAppear().
 */
#include "platform/uikit/UIPageViewController.h"

#include "platform/runtime/LoadHook.h"

namespace uikit {
namespace {

const runtime::LoadHook registerPageViewControllerClass([] {
    (void)registerViewControllerClass<UIPageViewController>("UIPageViewController");
});

}  // namespace

void UIPageViewController::setViewControllers(const std::vector<std::shared_ptr<UIViewController>>& controllers,
                                              bool animated) {
    // A copy, not a reference: the loop below removes children from the live list, and the old
    // ones are still needed for their end calls.
    const auto old = childViewControllers();
    const bool onScreen = isAppeared();
    if (onScreen) {
        for (const auto& child : old) child->beginAppearanceTransition(false, animated);
    }
    for (const auto& child : old) {
        if (child->isViewLoaded()) child->view()->removeFromSuperview();
        child->removeFromParentViewController();
    }
    for (const auto& child : controllers) addChildViewController(child);
    if (onScreen) {
        // Begins after the new children have their parent but before their views are installed;
        // the matching end calls wait until the views are in place.
        for (const auto& child : controllers) child->beginAppearanceTransition(true, animated);
    }
    if (isViewLoaded()) installShownViews();
    if (onScreen) {
        for (const auto& child : old) child->endAppearanceTransition();
        for (const auto& child : controllers) child->endAppearanceTransition();
    }
}

void UIPageViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    installShownViews();
}

void UIPageViewController::installShownViews() {
    auto container = view();
    for (const auto& child : childViewControllers()) {
        auto childView = child->view();
        childView->setFrame(container->bounds());
        if (childView->superview() != container) container->addSubview(childView);
    }
}

}  // namespace uikit
