// The screen-view reporter's side of view-controller tracking: the key window's stack kept
// up to date at each appearance and disappearance, the current controller picked after
// each change, and the performance delegate told.

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/reporters/DAVScreenViewReporter.h"
#include "measurement/reporters/DAVScreenViewReporterDelegate.h"
#include "measurement/reporters/DAVViewControllerTracking.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Null when the shared application is absent or is not a uikit::UIApplication, or when it has no
// key window. The appearance step then keeps the stack it already has.
std::shared_ptr<uikit::UIWindow> keyWindowOfApplication() {
    auto application = std::dynamic_pointer_cast<uikit::UIApplication>(DAVAEU::sharedApplication());
    return application ? application->keyWindow() : nullptr;
}

bool isDelegateEnabled() { return DAVMeasurement::remoteConfig()->isScreenViewReporterDelegateEnabled(); }

}  // namespace

void DAVScreenViewReporter::setCurrentViewControllerFromStack(DAVViewControllerStack& stack) {
    // A null or ineligible pick changes nothing: the current controller and its screen stay.
    auto current = DAVCurrentViewControllerInStack(stack);
    if (current && DAVShouldSetAsDefaultScreenClass(current)) setCurrentViewController(current);
}

void DAVScreenViewReporter::viewControllerDidAppear(const std::shared_ptr<uikit::UIViewController>& viewController) {
    dispatch::Queue::main()->assertCurrent();
    // Worked out ahead of the stack test because the delegate is given it even when there is no
    // stack.
    const bool eligible = DAVShouldSetAsDefaultScreenClass(viewController);
    if (auto stack = DAVCurrentStack()) {
        auto window = keyWindowOfApplication();
        // A root already in entry 0 keeps its stack. An expired entry 0 locks to null, which also
        // differs from the new root, so that stack is replaced too.
        if (window && window->rootViewController() == viewController && !stack->entries.empty() &&
            stack->entries.front().lock() != viewController) {
            // The local pointer moves to the new stack together with the window's, so the steps
            // below edit the stack the window now has.
            stack = std::make_shared<DAVViewControllerStack>();  // a new root starts a new stack
            setDavStack(*window, stack);
        }
        // Removing before adding puts the controller on top without a second entry: with A, B, C
        // in the stack, B appearing gives A, C, B, or A, C when B is not eligible. Unlike a
        // disappearance, this may take out entry 0.
        auto index = DAVIndexOfViewControllerInStack(viewController.get(), *stack);
        if (index != kDAVViewControllerNotFound) stack->entries.erase(stack->entries.begin() + index);
        if (eligible) stack->entries.push_back(viewController);
        DAVCompactStack(*stack);
        setCurrentViewControllerFromStack(*stack);
    }
    if (!isDelegateEnabled()) return;
    if (auto delegate = vediririPerfDelegate()) {
        runtime::invoke<DAVScreenViewReporterDelegateDidAppear>(
            *delegate, kDAVScreenViewReporterDelegateDidAppearSelector, viewController, eligible);
    }
}

void DAVScreenViewReporter::viewControllerDidDisappear(const std::shared_ptr<uikit::UIViewController>& viewController) {
    dispatch::Queue::main()->assertCurrent();
    if (auto stack = DAVCurrentStack()) {
        // From A, B, C: B leaving gives A, C, while A leaving changes nothing. The pick below is
        // made from what remains.
        auto index = DAVIndexOfViewControllerInStack(viewController.get(), *stack);
        // The oldest entry stays: it stands for the window's root until a new root appears.
        if (index != kDAVViewControllerNotFound && index != 0) stack->entries.erase(stack->entries.begin() + index);
        DAVCompactStack(*stack);
        setCurrentViewControllerFromStack(*stack);
    }
    if (!isDelegateEnabled()) return;
    if (auto delegate = vediririPerfDelegate()) {
        runtime::invoke<DAVScreenViewReporterDelegateDidDisappear>(
            *delegate, kDAVScreenViewReporterDelegateDidDisappearSelector, viewController);
    }
}

void DAVScreenViewReporter::handleWindowDidResign(const foundation::Notification&) {
    auto stack = DAVCurrentStack();
    if (stack && !stack->entries.empty()) setCurrentViewControllerFromStack(*stack);
}
