#pragma once
// uikit::UIViewController: manages one screen's view, with the platform's loading and
// appearance order:
//
// - view() loads the view on first use: loadView() (the interface builder set by the
//   storyboard, else an empty full-screen view), then viewDidLoad(), exactly once.
// - Appearance: viewWillAppear / viewDidAppear at each appearance and viewWillDisappear
//   / viewDidDisappear at each disappearance, driven by windows, containers and
//   presentation through begin/endAppearanceTransition and forwarded to the visible
//   children (visibleChildViewControllers()). A repeated begin in the same direction
//   does nothing.
// - presentViewController: the presentation goes to the root controller of the
//   presenter's hierarchy, as on the platform. It is refused, with a logged warning,
//   when the presenter's view is not in a window, when that root already presents a
//   controller (one at a time) or when the controller is already presented. The
//   presented controller's view covers the window; only a full-screen presentation
//   makes the presenter disappear. dismissViewControllerAnimated dismisses what the
//   receiver presents, or the receiver when it is presented. isBeingPresented() is YES
//   from the start of a presentation until the presented controller's viewDidAppear has
//   returned (with whatever wraps it, below).
// - The runtime knows the class as "UIViewController" (kUIViewControllerClassName,
//   registered at load and on first use of UIViewControllerClass()), with the instance
//   operations "viewDidAppear:" and "viewDidDisappear:" (void(bool)), which call the
//   controller's own viewDidAppear / viewDidDisappear. Every appearance and disappearance
//   runs through these operations, as the controller's registered class answers them, or
//   as "UIViewController" does for a controller whose class is not registered: a
//   replacement of the two (VZUSwizzler) wraps every controller's, the app's included.
//   registerViewControllerClass<T> registers a platform controller class as its subclass,
//   coming from the platform's bundle (foundation::Bundle::platformBundle), not the main one.
// Main thread only, apart from the class registration (any thread).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIView.h"

namespace uikit {

inline constexpr const char kUIViewControllerClassName[] = "UIViewController";
inline constexpr const char kUIViewControllerViewDidAppearSelector[] = "viewDidAppear:";
inline constexpr const char kUIViewControllerViewDidDisappearSelector[] = "viewDidDisappear:";
using UIViewControllerAppearanceSignature = void(bool animated);

// The registered "UIViewController" class (registered on first use; never destroyed).
const std::shared_ptr<runtime::Class>& UIViewControllerClass();

class UITabBarController;

enum class UIModalPresentationStyle { FullScreen = 0, PageSheet = 1, OverFullScreen = 5, Custom = 4, Automatic = -2 };

struct UITabBarItem {
    std::optional<std::string> title;
    std::optional<std::string> image;
};

class UIViewController : public UIResponder {
public:
    // What the interface file holds for a controller: a builder of its view that also
    // connects its outlets and actions.
    using InterfaceBuilder = std::function<std::shared_ptr<UIView>(UIViewController&)>;

    UIViewController() = default;

    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeededForTesting() { view(); }
    void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }
    void setInterfaceBuilder(InterfaceBuilder builder) { interfaceBuilder_ = std::move(builder); }

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    UITabBarItem& tabBarItem() { return tabBarItem_; }
    const UITabBarItem& tabBarItem() const { return tabBarItem_; }

    // Containment.
    std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<UIViewController>& child);
    void removeFromParentViewController();
    // The nearest tab-bar controller among the receiver and its ancestors.
    std::shared_ptr<UITabBarController> tabBarController() const;

    // Presentation.
    UIModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(UIModalPresentationStyle style) { modalPresentationStyle_ = style; }
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
    void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});

    // Appearance transitions (windows, containers and presentation drive them).
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    bool isAppeared() const { return appearance_ == Appearance::Appeared; }
    bool isBeingPresented() const { return beingPresented_; }

protected:
    // The children that appear and disappear with the receiver (all children by default).
    virtual std::vector<std::shared_ptr<UIViewController>> visibleChildViewControllers() const { return children_; }

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    std::shared_ptr<UIViewController> rootOfHierarchy();
    void dismissPresented(bool animated);
    // Runs the appearance operation as the controller's runtime class answers it.
    void performAppearanceOperation(const char* selector, bool animated);

    std::shared_ptr<UIView> view_;
    InterfaceBuilder interfaceBuilder_;
    std::optional<std::string> title_;
    UITabBarItem tabBarItem_;
    std::weak_ptr<UIViewController> parent_;
    std::vector<std::shared_ptr<UIViewController>> children_;
    UIModalPresentationStyle modalPresentationStyle_ = UIModalPresentationStyle::Automatic;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    Appearance appearance_ = Appearance::Disappeared;
    bool lastAppearanceAnimated_ = false;
    bool beingPresented_ = false;
};

// Registers T as a platform controller class under the name: a subclass of
// "UIViewController" from the platform's bundle. Answers the class.
template <class T>
std::shared_ptr<runtime::Class> registerViewControllerClass(std::string name) {
    auto cls = runtime::Class::make<T>(name);
    cls->setSuperclass(UIViewControllerClass());
    runtime::registerClass(cls);
    foundation::Bundle::registerBundleForClass(std::move(name), foundation::Bundle::platformBundle());
    return cls;
}

}  // namespace uikit
