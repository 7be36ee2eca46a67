#pragma once
// Where things are on the terminal's screen: the key window's root controller, its tab
// bar, the controller whose screen is visible, and the alert on top, if any.

#include <memory>

#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace terminal {

std::shared_ptr<uikit::UIViewController> rootController();
std::shared_ptr<uikit::UITabBarController> tabBar();
// The selected tab's controller (or the root when there is no tab bar).
std::shared_ptr<uikit::UIViewController> visibleController();
// The topmost presented controller when it is an alert.
std::shared_ptr<uikit::UIAlertController> openAlert();
// Whether the view is the root's or a presented controller's own view (not an overlay).
bool isControllerView(const uikit::UIWindow& window, const uikit::UIView& view);

}  // namespace terminal
