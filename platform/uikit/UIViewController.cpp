/*
 * Loads a controller's view on demand and takes controllers through appearing and disappearing.
 * Each transition is a begin/end pair: begin runs the "will" callback, end runs the "did" callback
 * through the runtime class, and both then pass on to the visible children. Presentation and
 * dismissal change the view tree between the two halves. Ownership runs downwards through
 * children_ and presented_, while parent_ and presenting_ point back weakly.
 */
#include "platform/uikit/UIViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/LoadHook.h"
#include "platform/runtime/MethodReplacement.h"
#include "platform/uikit/DisplayObserver.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {
namespace {

// Both implementations call virtual methods, so one taken from this base class still reaches the
// override of the actual controller.
std::shared_ptr<runtime::Class> makeViewControllerClass() {
    auto cls = runtime::Class::make<UIViewController>(kUIViewControllerClassName);
    cls->addInstanceMethod<UIViewController, UIViewControllerAppearanceSignature>(
        kUIViewControllerViewDidAppearSelector,
        [](UIViewController& self, bool animated) { self.viewDidAppear(animated); });
    cls->addInstanceMethod<UIViewController, UIViewControllerAppearanceSignature>(
        kUIViewControllerViewDidDisappearSelector,
        [](UIViewController& self, bool animated) { self.viewDidDisappear(animated); });
    runtime::registerClass(cls);
    foundation::Bundle::registerBundleForClass(kUIViewControllerClassName, foundation::Bundle::platformBundle());
    return cls;
}

// Code that replaces the appearance operations finds the class by name from load on.
const runtime::LoadHook registerViewControllerClassAtLoad([] { (void)UIViewControllerClass(); });

}  // namespace

// The local static is built on the first call, with thread-safe initialization, so it does not
// matter whether the load hook or another global initializer asks first.
const std::shared_ptr<runtime::Class>& UIViewControllerClass() {
    static foundation::NeverDestroyed<std::shared_ptr<runtime::Class>> cls(makeViewControllerClass());
    return *cls;
}

// The implementation is looked up at each call and not kept, so a replacement installed later
// counts from the next transition on. The base class also steps in when the controller's class has
// no implementation for the selector.
void UIViewController::performAppearanceOperation(const char* selector, bool animated) {
    auto cls = runtimeClass();
    auto imp = cls ? cls->instanceImplementation(selector) : nullptr;
    if (!imp) imp = UIViewControllerClass()->instanceImplementation(selector);
    runtime::callImplementation<UIViewControllerAppearanceSignature>(imp, *this, selector, animated);
}

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        loadView();
        // An interface builder or an override of loadView() may leave view_ null; an empty view
        // then stands in, so callers get a view in any case.
        if (!view_) view_ = std::make_shared<UIView>(CGRect(0, 0, kScreenWidth, kScreenHeight));
        // view_ is set by now, so a call to view() inside viewDidLoad() returns at once. An
        // override of loadView() that calls view() before setting view_ would start the load
        // again.
        viewDidLoad();
    }
    return view_;
}

void UIViewController::loadView() {
    if (interfaceBuilder_) {
        view_ = interfaceBuilder_(*this);
    } else {
        view_ = std::make_shared<UIView>(CGRect(0, 0, kScreenWidth, kScreenHeight));
    }
}

// A child has one parent at a time, so it leaves the earlier one first. Only the controller links
// change here: adding the child's view and running its appearance transitions are up to the
// caller.
void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
    if (!child || child.get() == this) return;
    child->removeFromParentViewController();
    children_.push_back(child);
    child->parent_ = std::static_pointer_cast<UIViewController>(shared_from_this());
}

void UIViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) return;
    // The parent's list may hold the last reference, so this one keeps the controller alive until
    // parent_ is reset.
    auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
    auto& siblings = parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    parent_.reset();
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const {
    auto current =
        std::const_pointer_cast<UIViewController>(std::static_pointer_cast<const UIViewController>(shared_from_this()));
    while (current) {
        if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(current)) return tabs;
        current = current->parentViewController();
    }
    return nullptr;
}

// Climbs parent links only, not presenting ones. A child of a tab bar controller reaches the tab
// bar controller, and a child of a presented container stops at that container.
std::shared_ptr<UIViewController> UIViewController::rootOfHierarchy() {
    auto current = std::static_pointer_cast<UIViewController>(shared_from_this());
    while (auto parent = current->parentViewController()) current = parent;
    return current;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                                             std::function<void()> completion) {
    // Each refusal below returns before any state changes and without running completion.
    if (!controller) return;
    if (controller->presentingViewController()) {
        foundation::NSLog(
            "Application tried to present modally a view controller %@ that is already being presented "
            "by %@.",
            controller->description(), controller->presentingViewController()->description());
        return;
    }
    // A presented controller presents on itself; any other on the root of its hierarchy.
    auto presenter =
        presentingViewController() ? std::static_pointer_cast<UIViewController>(shared_from_this()) : rootOfHierarchy();
    // Asking isViewLoaded() first keeps a refused presentation from loading the view as a side
    // effect.
    auto window = isViewLoaded() ? view_->window() : nullptr;
    if (!window) {
        foundation::NSLog("Attempt to present %@ on %@ whose view is not in the window hierarchy.",
                          controller->description(), description());
        return;
    }
    if (auto busy = presenter->presentedViewController()) {
        foundation::NSLog("Attempt to present %@ on %@ (from %@) which is already presenting %@.",
                          controller->description(), presenter->description(), description(), busy->description());
        return;
    }

    // Both links are set before the first callback, so viewWillDisappear and viewWillAppear can
    // already see who presents whom.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    controller->beingPresented_ = true;
    bool coversPresenter = controller->modalPresentationStyle() == UIModalPresentationStyle::FullScreen;
    // A full-screen presentation runs in this order: presenter viewWillDisappear, controller
    // viewWillAppear, view added, controller viewDidAppear, presenter viewDidDisappear. With
    // another style, the default Automatic included, the presenter stays appeared.
    if (coversPresenter) presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    auto presentedView = controller->view();
    presentedView->setFrame(window->bounds());
    // The view goes straight into the window, behind no earlier subview. Its window() then finds
    // the window, which lets the controller present another one in turn.
    window->addSubview(presentedView);
    controller->endAppearanceTransition();
    controller->beingPresented_ = false;
    if (coversPresenter) presenter->endAppearanceTransition();
    if (auto observer = displayObserver()) observer->didPresent(*presenter, *controller);
    if (completion) completion();
}

// If A presents B and B presents C, a call on C or on B removes C, and a call on A removes C and
// then B. Unlike in a refused presentation, completion runs even when there was nothing to
// dismiss.
void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    if (presented_) {
        dismissPresented(animated);
    } else if (auto presenter = presentingViewController()) {
        presenter->dismissPresented(animated);
    }
    if (completion) completion();
}

void UIViewController::dismissPresented(bool animated) {
    // presented_ may be the only owner, so this copy keeps the controller alive after the reset
    // below, through its last callbacks.
    auto controller = presented_;
    if (!controller) return;
    controller->dismissPresented(animated);  // what it presents goes first
    bool coversPresenter = controller->modalPresentationStyle() == UIModalPresentationStyle::FullScreen;
    controller->beginAppearanceTransition(false, animated);
    if (coversPresenter) beginAppearanceTransition(true, animated);
    if (controller->isViewLoaded()) controller->view()->removeFromSuperview();
    // The links are cut before the transitions end, so viewDidDisappear and viewDidAppear find the
    // presenter free to present again.
    presented_.reset();
    controller->presenting_.reset();
    controller->endAppearanceTransition();
    if (coversPresenter) endAppearanceTransition();
    if (auto observer = displayObserver()) observer->didDismiss(*controller);
}

// A begin in the opposite direction is accepted before the end has come: Appearing, then
// begin(false), then one end gives Disappeared, without a viewDidAppear.
void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    if (isAppearing) {
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
        view();  // loads before the first appearance
        appearance_ = Appearance::Appearing;
        lastAppearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared) return;
        appearance_ = Appearance::Disappearing;
        lastAppearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // The list comes back by value, so a callback that adds or removes children does not disturb
    // the walk.
    for (const auto& child : visibleChildViewControllers()) child->beginAppearanceTransition(isAppearing, animated);
}

// The state changes before the operation runs, so isAppeared() is already true inside
// viewDidAppear. An end without a begin does nothing, which also covers a child that was added
// between the two halves.
void UIViewController::endAppearanceTransition() {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        performAppearanceOperation(kUIViewControllerViewDidAppearSelector, lastAppearanceAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        performAppearanceOperation(kUIViewControllerViewDidDisappearSelector, lastAppearanceAnimated_);
    } else {
        return;
    }
    for (const auto& child : visibleChildViewControllers()) child->endAppearanceTransition();
}

}  // namespace uikit
