/*
 * Swaps a root controller's view in and out of the window with matching appearance transitions,
 * keeps track of the single key window, and reports key changes and direct subviews to the display
 * observer. The root controller gets transitions from here only when visible_ is set; before that,
 * just the views are exchanged.
 */
#include "platform/uikit/UIWindow.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/DisplayObserver.h"
#include "platform/uikit/UIScene.h"
#include "platform/uikit/UIViewController.h"

namespace uikit {
namespace {

// The pointer is weak, so being key does not keep a window alive, and a destroyed key window reads
// as null.
std::weak_ptr<UIWindow>& keyWindowHolder() {
    static foundation::NeverDestroyed<std::weak_ptr<UIWindow>> holder;
    return *holder;
}

}  // namespace

UIWindow::UIWindow(const std::shared_ptr<UIWindowScene>& scene)
    : UIView(CGRect(0, 0, kScreenWidth, kScreenHeight)), scene_(scene) {}

std::shared_ptr<UIWindow> UIWindow::windowForScene(const std::shared_ptr<UIWindowScene>& scene) {
    return std::make_shared<UIWindow>(scene);
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
    if (controller == rootViewController_) return;
    auto old = rootViewController_;
    // Read once, so that each begin gets its matching end even if a callback makes the window
    // visible in between. The swap sits between them: both "will" callbacks, old view out, new
    // view in, then both "did" callbacks, the old controller first each time.
    bool onScreen = visible_;
    if (onScreen && old) old->beginAppearanceTransition(false, false);
    if (onScreen && controller) controller->beginAppearanceTransition(true, false);
    if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
    rootViewController_ = controller;
    if (controller) {
        auto rootView = controller->view();
        rootView->setFrame(bounds());
        addSubview(rootView);
    }
    if (onScreen && old) old->endAppearanceTransition();
    if (onScreen && controller) controller->endAppearanceTransition();
}

void UIWindow::makeKeyAndVisible() {
    makeKeyWindow();
    // A repeated call can change the key window but gives the root controller no second round of
    // appearance callbacks.
    if (visible_) return;
    visible_ = true;
    setHidden(false);
    if (rootViewController_) {
        rootViewController_->beginAppearanceTransition(true, false);
        rootViewController_->endAppearanceTransition();
    }
}

void UIWindow::makeKeyWindow() {
    auto self = std::static_pointer_cast<UIWindow>(shared_from_this());
    auto previous = keyWindowHolder().lock();
    if (previous == self) return;
    // The holder changes before anyone is told, so the observer and the notification's receivers
    // already find the new window through keyWindow(). The strong pointer in previous keeps the
    // old window alive during the post.
    keyWindowHolder() = self;
    if (auto observer = displayObserver()) observer->windowDidBecomeKey(*this);
    if (previous) {
        foundation::NotificationCenter::defaultCenter().post(UIWindowDidResignKeyNotification,
                                                             foundation::Value::object(previous));
    }
}

bool UIWindow::isKeyWindow() const { return keyWindowHolder().lock().get() == this; }

std::shared_ptr<UIWindow> UIWindow::keyWindow() { return keyWindowHolder().lock(); }

void UIWindow::resignKeyWindow() {
    // Only the current key window clears the holder; a call on another window leaves the key
    // window as it is.
    if (isKeyWindow()) keyWindowHolder().reset();
}

// Runs from addSubview() once the view is linked, but before its didMoveToWindow(). Views added
// deeper in the tree do not come through here.
void UIWindow::didAddSubview(UIView& subview) {
    if (auto observer = displayObserver()) observer->windowDidAddSubview(*this, subview);
}

// The view is still in the list and linked to the window at this point, so the observer can look
// at it in place.
void UIWindow::willRemoveSubview(UIView& subview) {
    if (auto observer = displayObserver()) observer->windowWillRemoveSubview(*this, subview);
}

}  // namespace uikit
