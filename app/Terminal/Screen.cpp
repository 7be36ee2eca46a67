/*
 * Looks up controllers afresh from the key window on each call, so the answers follow the current
 * UI and nothing is cached. The lookups build on rootController() and answer null when there is no
 * key window.
 */
#include "app/Terminal/Screen.h"

namespace terminal {
namespace {

std::shared_ptr<uikit::UIViewController> topmostPresented() {
    auto current = rootController();
    if (!current) return nullptr;
    while (auto next = current->presentedViewController()) current = next;
    // With nothing presented the loop ends where it began, and the root itself does not count as
    // presented.
    return current == rootController() ? nullptr : current;
}

}  // namespace

std::shared_ptr<uikit::UIViewController> rootController() {
    auto window = uikit::UIWindow::keyWindow();
    return window ? window->rootViewController() : nullptr;
}

std::shared_ptr<uikit::UITabBarController> tabBar() {
    return std::dynamic_pointer_cast<uikit::UITabBarController>(rootController());
}

std::shared_ptr<uikit::UIViewController> visibleController() {
    if (auto tabs = tabBar()) return tabs->selectedViewController();
    return rootController();
}

std::shared_ptr<uikit::UIAlertController> openAlert() {
    return std::dynamic_pointer_cast<uikit::UIAlertController>(topmostPresented());
}

bool isControllerView(const uikit::UIWindow& window, const uikit::UIView& view) {
    for (auto controller = window.rootViewController(); controller;
         controller = controller->presentedViewController()) {
        // isViewLoaded() is asked first so that a mere comparison does not call view() on a
        // controller whose view is not loaded.
        if (controller->isViewLoaded() && controller->view().get() == &view) return true;
    }
    return false;
}

}  // namespace terminal
