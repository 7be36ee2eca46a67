// Navigation and page-view controllers, the appearance operations every controller runs
// through, presentation's isBeingPresented and the window's resign-key notification.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/MethodReplacement.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/utilities/VZUSwizzler.h"

namespace vedtest::containment {
namespace {

using Journal = std::vector<std::string>;

// An app's controller (its class is not registered) that writes its appearances down.
class Page : public uikit::UIViewController {
public:
    // The journal is held by reference and must outlive the page.
    Page(std::string name, Journal& journal) : name(std::move(name)), journal_(journal) {}
    // Does not call the base class, yet a wrapper around the runtime operation is still expected
    // to run: the operation surrounds this override, it is not reached from it.
    void viewDidAppear(bool) override { journal_.push_back(name + " didAppear"); }
    void viewDidDisappear(bool) override { journal_.push_back(name + " didDisappear"); }
    const std::string name;

private:
    Journal& journal_;
};

// Wraps the two appearance operations of "UIViewController" for the test's length, the way
// a library does at load: the displaced operation first, then a journal line.
class WrappedAppearance {
public:
    // Replaces both operations on the base class, so pages and container controllers alike pass
    // through the wrappers.
    explicit WrappedAppearance(Journal& journal) {
        // Two selectors, two places: wrapping a third without raising this number could move the
        // entries and leave the earlier references dangling.
        displaced_.reserve(2);  // the wrappers hold references to their entries
        for (const char* selector :
             {uikit::kUIViewControllerViewDidAppearSelector, uikit::kUIViewControllerViewDidDisappearSelector}) {
            auto method = runtime::class_getInstanceMethod(uikit::UIViewControllerClass(), selector);
            // The entry goes in with an empty implementation first, so that the wrapper can
            // capture its address before the displaced implementation is known.
            displaced_.emplace_back(*method, runtime::Implementation());
            auto& saved = displaced_.back();
            // Answers the implementation it replaces, which is stored in the entry. The wrapper
            // reads it when called, so no controller may appear between the replacement and this
            // assignment; nothing here makes one appear.
            saved.second = runtime::method_setImplementation(
                *method, runtime::makeImplementation<uikit::UIViewControllerAppearanceSignature>(
                             [&journal, &saved, selector](runtime::Object& self, bool animated) {
                                 // Running the displaced operation first puts the page's own line
                                 // before the wrapper's.
                                 runtime::callImplementation<uikit::UIViewControllerAppearanceSignature>(
                                     saved.second, self, selector, animated);
                                 auto& controller = dynamic_cast<uikit::UIViewController&>(self);
                                 // Null for a controller that is not a Page, which is then
                                 // journalled as "container". The reference cast above would throw
                                 // for an object that is not a controller.
                                 auto* page = dynamic_cast<Page*>(&controller);
                                 journal.push_back(std::string("wrapped ") + (page ? page->name : "container") + " " +
                                                   selector + (controller.isBeingPresented() ? " presenting" : ""));
                             }));
        }
    }
    // Puts the displaced implementations back while the entries still exist, so the wrappers are
    // out of use before the references they hold go stale.
    ~WrappedAppearance() {
        for (auto& [method, imp] : displaced_) runtime::method_setImplementation(method, imp);
    }

private:
    std::vector<std::pair<runtime::Method, runtime::Implementation>> displaced_;
};

// Members are destroyed in reverse order, so the journal declared first outlives the window and
// the pages it keeps through its root controller.
struct ContainmentTest : ::testing::Test {
    Journal journal;
    std::shared_ptr<uikit::UIWindow> window = std::make_shared<uikit::UIWindow>();
    std::shared_ptr<Page> page(const std::string& name) { return std::make_shared<Page>(name, journal); }
};

TEST_F(ContainmentTest, AReplacedAppearanceOperationWrapsEveryControllerAndSeesPresentations) {
    // Installed before anything is shown, so that the first appearance is wrapped too.
    WrappedAppearance wrapped(journal);
    auto home = page("home");
    window->setRootViewController(home);
    window->makeKeyAndVisible();
    auto modal = page("modal");
    // Full screen covers the presenter, which is why home disappears here and appears again after
    // the dismissal.
    modal->setModalPresentationStyle(uikit::UIModalPresentationStyle::FullScreen);
    home->presentViewController(modal, false);
    // The flag holds only during the presentation: the wrapper sees it set in viewDidAppear, and
    // it is cleared again when presentViewController returns.
    EXPECT_FALSE(modal->isBeingPresented());
    modal->dismissViewControllerAnimated(false);
    // Presenting shows the modal before home disappears; dismissing removes the modal before home
    // returns. Each page line comes directly before its wrapper's line.
    EXPECT_EQ(journal, (Journal{"home didAppear", "wrapped home viewDidAppear:", "modal didAppear",
                                "wrapped modal viewDidAppear: presenting", "home didDisappear",
                                "wrapped home viewDidDisappear:", "modal didDisappear",
                                "wrapped modal viewDidDisappear:", "home didAppear", "wrapped home viewDidAppear:"}));
}

TEST_F(ContainmentTest, ANavigationControllerShowsOnlyItsTopAndNeverPopsItsRoot) {
    auto navigation = std::make_shared<uikit::UINavigationController>();
    auto root = page("root");
    auto detail = page("detail");
    // Pushed while nothing is on screen, so root's first appearance is journalled only once the
    // window becomes visible.
    navigation->pushViewController(root, false);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    navigation->pushViewController(detail, true);
    EXPECT_EQ(navigation->topViewController(), detail);
    EXPECT_EQ(navigation->visibleViewController(), detail);
    EXPECT_EQ(root->view()->window(), nullptr) << "the controllers below the top are off screen";
    EXPECT_EQ(detail->view()->window(), window);

    auto modal = page("modal");
    navigation->presentViewController(modal, false);
    // A presented controller changes what is visible but not the stack, whose top is still detail.
    EXPECT_EQ(navigation->visibleViewController(), modal);
    modal->dismissViewControllerAnimated(false);

    EXPECT_EQ(navigation->popViewControllerAnimated(true), detail);
    // Only root is left, so the pop is refused with null and the stack stays as it is.
    EXPECT_EQ(navigation->popViewControllerAnimated(true), nullptr);
    EXPECT_EQ(navigation->viewControllers(), (std::vector<std::shared_ptr<uikit::UIViewController>>{root}));
    EXPECT_EQ(root->view()->window(), window);
    EXPECT_EQ(detail->view()->window(), nullptr);
    // A push lets the old top disappear before the new one appears. The modal, presented in the
    // default style, brings no disappearance of detail.
    EXPECT_EQ(journal, (Journal{"root didAppear", "root didDisappear", "detail didAppear", "modal didAppear",
                                "modal didDisappear", "detail didDisappear", "root didAppear"}));
}

TEST_F(ContainmentTest, APageViewControllerReplacesItsShownControllers) {
    auto pages = std::make_shared<uikit::UIPageViewController>();
    auto first = page("first");
    auto second = page("second");
    pages->setViewControllers({first}, false);
    window->setRootViewController(pages);
    window->makeKeyAndVisible();
    // Replaces the whole list, unlike a push: first leaves the screen and also loses its parent.
    pages->setViewControllers({second}, true);
    EXPECT_EQ(pages->viewControllers(), (std::vector<std::shared_ptr<uikit::UIViewController>>{second}));
    EXPECT_EQ(first->parentViewController(), nullptr);
    EXPECT_EQ(first->view()->window(), nullptr);
    EXPECT_EQ(second->view()->window(), window);
    // Setting the first page before the window was visible adds no line of its own; first appears
    // once, when the window is shown.
    EXPECT_EQ(journal, (Journal{"first didAppear", "first didDisappear", "second didAppear"}));
}

TEST_F(ContainmentTest, ThePlatformsControllerClassesComeFromItsBundle) {
    for (const char* name : {"UIViewController", "UINavigationController", "UIPageViewController", "UITabBarController",
                             "UIAlertController"}) {
        auto cls = runtime::classNamed(name);
        // Fatal, because the class is dereferenced below.
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_EQ(foundation::Bundle::bundleForClass(name), foundation::Bundle::platformBundle()) << name;
        // The base class is left out, as it cannot be its own superclass.
        if (cls != uikit::UIViewControllerClass()) {
            EXPECT_EQ(cls->superclassName(), "UIViewController") << name;
        }
    }
    // An instance must report the same class object that the lookup by name finds, not an equal
    // copy.
    EXPECT_EQ(std::make_shared<uikit::UINavigationController>()->runtimeClass(),
              runtime::classNamed("UINavigationController"));
}

TEST_F(ContainmentTest, AKeyWindowThatStopsBeingKeyIsAnnouncedOnceTheNewOneIsKey) {
    // The window announced, and the key window at that moment.
    std::vector<std::pair<std::shared_ptr<uikit::UIWindow>, std::shared_ptr<uikit::UIWindow>>> resigned;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        uikit::UIWindowDidResignKeyNotification, {}, [&](const foundation::Notification& notification) {
            // The key window is read inside the callback, since only there can it be seen whether
            // the new window had already taken over.
            resigned.emplace_back(notification.object.objectAs<uikit::UIWindow>(), uikit::UIWindow::keyWindow());
        });
    auto other = std::make_shared<uikit::UIWindow>();
    // Of the three calls, only the second announces anything: at the first there is no earlier key
    // window, and at the third the window is already key.
    window->makeKeyAndVisible();
    other->makeKeyAndVisible();
    other->makeKeyWindow();
    // The observer captures the local vector by reference, so it must be gone before the test
    // returns.
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    // Fatal, because the checks below index the first entry.
    ASSERT_EQ(resigned.size(), 1u);
    EXPECT_EQ(resigned[0].first, window);
    EXPECT_EQ(resigned[0].second, other);
}

}  // namespace
}  // namespace vedtest::containment
