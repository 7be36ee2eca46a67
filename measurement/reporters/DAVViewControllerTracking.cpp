/*
 * Picks the controller the user is looking at from a stack of weak entries and judges whether a
 * controller may give the default screen. The pick walks the stack from newest to oldest twice,
 * first for screens named by hand, then for entries with a screen or for what they show through
 * containers and presentations. Entries are locked as they are visited, so one whose controller
 * has gone counts as off screen.
 */
#include "measurement/reporters/DAVViewControllerTracking.h"

#include <algorithm>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace {

using uikit::UIViewController;
using ViewController = std::shared_ptr<UIViewController>;

// Null when the shared application is missing or of another type; DAVShouldSetAsDefaultScreenClass
// then answers false for every controller.
std::shared_ptr<uikit::UIWindow> keyWindow() {
    auto application = std::dynamic_pointer_cast<uikit::UIApplication>(DAVAEU::sharedApplication());
    return application ? application->keyWindow() : nullptr;
}

bool isOnScreen(const ViewController& viewController) {
    // isViewLoaded comes before view() because asking a UIKit controller for its view loads it,
    // and a mere check must not do that.
    return viewController && viewController->isViewLoaded() && viewController->view()->window();
}

bool isPrivateClassName(const std::string& className) { return DAVUnprefixedClassName(className).starts_with("_"); }

bool isContainer(const ViewController& viewController) {
    return std::dynamic_pointer_cast<uikit::UINavigationController>(viewController) ||
           std::dynamic_pointer_cast<uikit::UIPageViewController>(viewController) ||
           std::dynamic_pointer_cast<uikit::UITabBarController>(viewController);
}

// One step down from a controller: what a container shows, or what a controller presents.
ViewController shownBy(const ViewController& viewController) {
    if (auto navigation = std::dynamic_pointer_cast<uikit::UINavigationController>(viewController)) {
        return navigation->visibleViewController();
    }
    if (auto tabs = std::dynamic_pointer_cast<uikit::UITabBarController>(viewController)) {
        return tabs->selectedViewController();
    }
    if (auto pages = std::dynamic_pointer_cast<uikit::UIPageViewController>(viewController)) {
        return pages->viewControllers().empty() ? nullptr : pages->viewControllers().front();
    }
    // A presented controller wins over the controller's own presentation. One that neither
    // presents nor is being presented gives null, which sends the pick on to the next older entry.
    if (auto presented = viewController->presentedViewController()) return presented;
    return viewController->isBeingPresented() ? viewController : nullptr;
}

ViewController descend(ViewController viewController) {
    // The first step is taken even from a plain controller; later ones only from containers. From
    // a tab bar over a navigation controller showing X, two steps end at X, and whatever X
    // presents is not followed. Null is no container, so it ends the loop.
    do {
        viewController = shownBy(viewController);
    } while (isContainer(viewController));
    return viewController;
}

// A parent with two or more children of which another than the entry is off screen.
bool hasSiblingOffScreen(const UIViewController& entry, const UIViewController& parent) {
    const auto& children = parent.childViewControllers();
    // The entry itself is left out by address. Children {entry, B} with B off screen give true; an
    // only child gives false whatever its state.
    return children.size() >= 2 && std::any_of(children.begin(), children.end(), [&](const ViewController& child) {
               return child.get() != &entry && !isOnScreen(child);
           });
}

}  // namespace

bool DAVShouldSetAsDefaultScreenClass(const ViewController& viewController) {
    if (!viewController) return false;
    const std::string className = runtime::className(*viewController);
    // Only classes from outside the main bundle go through the name checks, so an app's own class
    // may begin with an underscore.
    if (foundation::Bundle::bundleForClass(className) != foundation::Bundle::mainBundle()) {
        if (isPrivateClassName(className)) return false;
        auto cls = viewController->runtimeClass();
        auto superclassName = cls ? cls->superclassName() : std::nullopt;
        if (superclassName && isPrivateClassName(*superclassName)) return false;
    }
    auto window = keyWindow();
    return window && viewController->isViewLoaded() && viewController->view()->isDescendantOfView(*window);
}

int64_t DAVIndexOfViewControllerInStack(const UIViewController* viewController, const DAVViewControllerStack& stack) {
    for (size_t index = 0; index < stack.entries.size(); ++index) {
        auto entry = stack.entries[index].lock();
        // A gone entry locks to null and is passed over first, so looking for null finds nothing
        // instead of matching it.
        if (entry && entry.get() == viewController) return int64_t(index);
    }
    return kDAVViewControllerNotFound;
}

void DAVCompactStack(DAVViewControllerStack& stack) {
    std::erase_if(stack.entries, [](const auto& entry) { return entry.expired(); });
}

ViewController DAVCurrentViewControllerInStack(DAVViewControllerStack& stack) {
    const auto& entries = stack.entries;
    // This pass covers the whole stack before the next begins, so a hand-named screen on screen at
    // the bottom beats an automatic one above it.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        auto viewController = entry->lock();
        if (!isOnScreen(viewController)) continue;
        auto screen = davScreen(*viewController);
        if (screen && screen->isManuallySet()) return viewController;
    }
    ViewController candidate;  // the last one examined
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        auto viewController = entry->lock();
        if (!isOnScreen(viewController)) {
            // Overwrites an earlier candidate, with null when the entry has gone. After the loop
            // only the outcome for entry 0 is therefore left.
            candidate = viewController;
            continue;
        }
        if (davScreen(*viewController)) return viewController;
        ViewController start = viewController;
        auto parent = viewController->parentViewController();
        if (parent && hasSiblingOffScreen(*viewController, *parent)) {
            if (davScreen(*parent)) return parent;
            start = parent;
        }
        candidate = descend(start);
        if (isOnScreen(candidate)) return candidate;
    }
    if (candidate) return candidate;
    if (entries.empty()) {
        DAVMeasurement::monitor()->logWithLevel(5, 31011, "Root view controller not found");
        return nullptr;
    }
    // Locked before compacting: DAVCompactStack may erase entry 0, after which front() would be
    // another entry or, on an emptied stack, undefined.
    auto oldest = stack.entries.front().lock();
    DAVCompactStack(stack);
    return oldest;
}
