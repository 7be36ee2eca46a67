/*
 * Keeps the navigation stack in the inherited child list, whose last element is the top. Push and
 * pop change that list first, then installTopView() makes the container's view match it. While the
 * controller is on screen, both are bracketed by begin and end appearance transitions on the
 * outgoing and incoming controllers. When its view is not loaded yet, the view work waits for
 * viewWillAppear().
 */
#include "platform/uikit/UINavigationController.h"

#include "platform/runtime/LoadHook.h"

namespace uikit {
namespace {

const runtime::LoadHook registerNavigationControllerClass([] {
    (void)registerViewControllerClass<UINavigationController>("UINavigationController");
});

}  // namespace

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
    const auto& children = childViewControllers();
    return children.empty() ? nullptr : children.back();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
    if (auto presented = presentedViewController()) return presented;
    return topViewController();
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated) {
    if (!controller || controller.get() == this) return;
    // Read before the child is added, because afterwards topViewController() would already return
    // the new controller.
    auto oldTop = topViewController();
    if (controller == oldTop) return;
    addChildViewController(controller);
    replaceTop(oldTop, controller, animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
    if (viewControllers().size() < 2) return nullptr;
    // This strong reference keeps the controller alive once its parent lets go of it, for the
    // steps below and for the caller.
    auto popped = topViewController();
    const bool onScreen = isAppeared();
    if (onScreen) popped->beginAppearanceTransition(false, animated);
    popped->removeFromParentViewController();
    // Never null here: the size check above left at least one controller under the popped one.
    auto newTop = topViewController();
    if (onScreen) newTop->beginAppearanceTransition(true, animated);
    if (isViewLoaded()) installTopView();
    // installTopView() walks only current children, so it no longer reaches the popped
    // controller's view; it is detached here.
    if (popped->isViewLoaded()) popped->view()->removeFromSuperview();
    if (onScreen) {
        popped->endAppearanceTransition();
        newTop->endAppearanceTransition();
    }
    return popped;
}

void UINavigationController::replaceTop(const std::shared_ptr<UIViewController>& oldTop,
                                        const std::shared_ptr<UIViewController>& newTop, bool animated) {
    const bool onScreen = isAppeared();
    if (onScreen) {
        // There is no old top when the first controller is pushed.
        if (oldTop) oldTop->beginAppearanceTransition(false, animated);
        newTop->beginAppearanceTransition(true, animated);
    }
    if (isViewLoaded()) installTopView();
    if (onScreen) {
        if (oldTop) oldTop->endAppearanceTransition();
        newTop->endAppearanceTransition();
    }
}

void UINavigationController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    installTopView();
}

void UINavigationController::installTopView() {
    auto container = view();
    auto top = topViewController();
    for (const auto& child : childViewControllers()) {
        // isViewLoaded() is tested first because view() would load the view of a covered
        // controller just to find it is not installed.
        if (child != top && child->isViewLoaded() && child->view()->superview() == container) {
            child->view()->removeFromSuperview();
        }
    }
    if (top) {
        auto topView = top->view();
        topView->setFrame(container->bounds());
        // A view already in the container only gets its frame refreshed, so repeated calls do not
        // add it again.
        if (topView->superview() != container) container->addSubview(topView);
    }
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::visibleChildViewControllers() const {
    if (auto top = topViewController()) return {top};
    return {};
}

}  // namespace uikit
